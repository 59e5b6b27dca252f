// The maker page (dialog 135): the two companies behind the controllers.
#pragma once

#include <QFont>
#include <QWidget>

class QLabel;

class CMakerPage : public QWidget {
    Q_OBJECT
public:
    CMakerPage() = default;

    // Creates the page's controls as a child of `parent` and runs OnInitDialog.
    void Create(QWidget* parent);
    void OnInitDialog();

private:
    QFont m_nameFont;
    QLabel* m_pProducerName = nullptr; // 1077
    QLabel* m_pFirstName = nullptr;    // 1082
};
