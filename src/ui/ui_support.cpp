#include "ui/ui_support.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QWidget>

#include <cmath>
#include <iterator>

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
    // A face that is installed is always taken as it is; these are tried in order only where it is not:
    // first its name on a Windows of another language, then the CJK font that Linux and Wine find.
    QFont::insertSubstitutions("新宋体", {"NSimSun", "WenQuanYi Zen Hei"});
    QFont::insertSubstitutions("宋体", {"SimSun", "WenQuanYi Zen Hei"});
    QFont::insertSubstitutions("隶书", {"LiSu", "AR PL UKai CN"});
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
    // The drawings are rendered to PNG at build time in these sizes (no SVG renderer is needed at run time,
    // on any platform); the smallest one that covers the size on this screen is drawn, so a lamp stays
    // sharp at 150 % or 200 % scaling and is never scaled up.
    static constexpr int kRenderedSizes[] = {16, 24, 32, 48, 64, 96, 128};
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const int wanted = static_cast<int>(std::ceil(size * ratio));
    int chosen = kRenderedSizes[std::size(kRenderedSizes) - 1];
    for (int rendered : kRenderedSizes) {
        if (rendered >= wanted) {
            chosen = rendered;
            break;
        }
    }
    QPixmap pixmap(QString(":/icons/%1-%2.png").arg(id).arg(chosen));
    if (pixmap.isNull())
        return pixmap;
    if (chosen != wanted)
        pixmap = pixmap.scaled(wanted, wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon IconSet(int id) {
    LoadUiResources();
    QIcon icon;
    for (int rendered : {16, 24, 32, 48, 64, 96, 128})
        icon.addFile(QString(":/icons/%1-%2.png").arg(id).arg(rendered), QSize(rendered, rendered));
    return icon;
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

void SetShownText(QAbstractButton* button, const QString& caption) {
    button->setText(caption);
    button->setAccessibleName(WithoutMnemonic(caption));
}

void SetShownText(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleName(text);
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

bool SaveWholeFile(const QString& path, const std::string& bytes, QString* error) {
    QSaveFile file(path);
    const auto size = static_cast<qint64>(bytes.size());
    if (file.open(QIODevice::WriteOnly) && file.write(bytes.data(), size) == size && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, const QString& objectName) {
    auto* button = new QPushButton(caption, parent);
    NameControl(button, objectName, caption);
    button->setAutoDefault(false);
    return button;
}
