#include "ui/ui_support.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>

#include <cmath>

static void InitIconResource() {
    Q_INIT_RESOURCE(icons);
}

const char* const kProgramTitle = "日本KESTRAVON温控器通信功能测试软件";

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    const int alphabetWidth =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_nBaseX = static_cast<int>(std::lround(alphabetWidth / 52.0));
    m_nBaseY = metrics.height();
}

void InstallFontSubstitutions() {
    QFont::insertSubstitution("新宋体", "WenQuanYi Zen Hei");
    QFont::insertSubstitution("宋体", "WenQuanYi Zen Hei");
    QFont::insertSubstitution("隶书", "AR PL UKai CN");
}

void LoadUiResources() {
    static const bool loaded = (InitIconResource(), true);
    (void)loaded;
}

QFont DialogFont() {
    return QFont("新宋体", 11);
}

QPixmap IconPixmap(int id, int size) {
    LoadUiResources();
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QString(":/icons/%1.svg").arg(id));
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

void NameControl(QWidget* control, int id, const QString& accessibleName) {
    NameControl(control, QString("ctl%1").arg(id), accessibleName);
}

void NameControl(QWidget* control, const QString& objectName, const QString& accessibleName) {
    control->setObjectName(objectName);
    control->setAccessibleName(accessibleName);
}

QString WithoutMnemonic(QString caption) {
    caption.remove(QChar('&'));
    return caption;
}

void SetEditText(QLineEdit* edit, const QString& text) {
    if (edit->text() == text)
        emit edit->textChanged(text);
    else
        edit->setText(text);
}

void ShowAsReadOnly(QWidget* edit) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    edit->setPalette(palette);
}

void SetEditReadOnly(QLineEdit* edit, bool readOnly) {
    edit->setReadOnly(readOnly);
    if (readOnly)
        ShowAsReadOnly(edit);
    else
        edit->setPalette(QPalette()); // nothing of its own: the page's palette again
}

QString WrapToolTip(const QString& text, int maxWidth, const QFont& tipFont) {
    if (QFontMetrics(tipFont).horizontalAdvance(text) <= maxWidth)
        return text;
    // Qt wraps rich-text tips; a fixed-width table keeps the wrapping at the width asked for.
    return QString("<table width=\"%1\"><tr><td>%2</td></tr></table>")
        .arg(maxWidth)
        .arg(text.toHtmlEscaped());
}
