// Small helpers that every window of the program shares: dialog units, fonts, icons, control names and
// the text conversions between the protocol code's UTF-8 strings and Qt.
#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The program's title: the main window's caption, and the caption of boxes that name no caption of their own.
extern const char* const kProgramTitle;

// The program's window icon, which its other windows show too.
inline constexpr int kIconWindow = 128;
// The captions of the main window's tabs, in their order: port settings, standard protocol, Modbus RTU,
// maker.
inline constexpr const char* kTabCaptions[] = {"通信参数设定", "KESTRAVON标准协议", "MODBUS RTU通信协议",
                                               "关于KESTRAVON"};

// Windows dialog units of a font: x pixels = dlu * average character width / 4, y pixels = dlu * character
// height / 8, so a window laid out in them keeps its proportions whatever the font measures on this machine.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int X(int dlu) const { return dlu * m_nBaseX / 4; }
    int Y(int dlu) const { return dlu * m_nBaseY / 8; }
    QRect Rect(int x, int y, int width, int height) const { return {X(x), Y(y), X(width), Y(height)}; }
    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }

private:
    int m_nBaseX;
    int m_nBaseY;
};

// The faces the windows ask for are those of a Chinese Windows installation; these map them to the CJK
// fonts that the setup script installs, so no text falls back to empty boxes.
void InstallFontSubstitutions();

// Makes the compiled-in icon resources available; the library is static, so nothing else would pull them in.
void LoadUiResources();

// "新宋体" 11 point: the font of the main window and of every page.
QFont DialogFont();

// Icon resource `id` (128, 139, 140, 152, 153, 155, 156) drawn at `size` device-independent pixels.
QPixmap IconPixmap(int id, int size = 32);
// The same drawing in every rendered size, for the window icon that the system shows at sizes of its own.
QIcon IconSet(int id);

// objectName "ctl<id>" for numbered controls and the accessible name that screen readers announce.
void NameControl(QWidget* control, int id, const QString& accessibleName);
void NameControl(QWidget* control, const QString& objectName, const QString& accessibleName);

// A push button named for its caption that Enter in the window does not press.
QPushButton* MakeButton(QWidget* parent, const QString& caption, const QString& objectName);

// A caption without its mnemonic marker: "发 送(&S)" is announced as "发 送(S)".
QString WithoutMnemonic(QString caption);

// Changes the text a control shows, and with it the name that screen readers announce, so that the two
// never differ: every caption or static text that changes while the program runs goes through here.
void SetShownText(QAbstractButton* button, const QString& caption);
void SetShownText(QLabel* label, const QString& text);

// Sets an edit's text so that its change handler runs before the call returns also when the text stays
// the same, as the handlers of the command pages expect of every setting.
void SetEditText(QLineEdit* edit, const QString& text);

// Makes an edit read-only or editable; a read-only edit is drawn on the window's grey, as the platform the
// tool comes from draws it, so the technician sees at a glance which fields are open.
void SetEditReadOnly(QLineEdit* edit, bool readOnly);
// The grey of a read-only edit for a multi-line edit that is read-only for good.
void ShowAsReadOnly(QWidget* edit);

// A tooltip that wraps at `maxWidth` pixels when the text is wider than that, and stays on one line
// otherwise.
QString WrapToolTip(const QString& text, int maxWidth, const QFont& tipFont);

// Writes `bytes` as the whole of the file at `path`, put in place only once complete (QSaveFile). False, with
// *error saying why, when it could not be written.
bool SaveWholeFile(const QString& path, const std::string& bytes, QString* error);

inline QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string ToStd(const QString& text) {
    return text.toStdString();
}
