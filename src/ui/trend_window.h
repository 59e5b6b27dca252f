// The trend window: the values the command pages showed, as series over wall-clock time, in a top-level
// window of its own that stays open beside the main window. It is fed every exchange event of the session
// (AddEvent) and keeps them all; what it shows is chosen with its controls and the mouse on the chart.
#pragma once

#include "core/trend_model.h"

#include <QWidget>

#include <array>

class CTrendChart;
class QCheckBox;
class QLabel;
class QRadioButton;
class QPushButton;
class QTableWidget;
class QTimer;

class CTrendWindow : public QWidget {
    Q_OBJECT

public:
    explicit CTrendWindow(QWidget* parent = nullptr);

    const CTrendModel& Model() const { return m_model; }
    CTrendChart& Chart() { return *m_pChart; }
    // Writes the chart as it is shown now; false when the file cannot be written.
    bool ExportPng(const QString& path);

public slots:
    void AddEvent(const ExchangeEvent& event);

private:
    void OnSeriesToggled();
    void OnSpanChosen();
    void OnPauseToggled(bool paused);
    void OnAutoScaleToggled(bool on);
    void OnCursorsToggled(bool shown);
    void OnExport();
    // The controls follow what the mouse did on the chart (a zoom pauses, a value zoom ends auto-scale).
    void OnChartViewChanged();
    void UpdateReadout();

    CTrendModel m_model;
    CTrendChart* m_pChart = nullptr;
    std::array<std::array<QCheckBox*, kDataFields>, kTrendProtocols> m_seriesBoxes{};
    std::array<QRadioButton*, 4> m_spanButtons{};
    QCheckBox* m_pPause = nullptr;
    QCheckBox* m_pAutoScale = nullptr;
    QCheckBox* m_pCursors = nullptr;
    QPushButton* m_pExport = nullptr;
    QLabel* m_pCursorTimes = nullptr;
    QTableWidget* m_pReadout = nullptr;
    QTimer* m_pReadoutTimer = nullptr;
};
