#include "ui/display_edit.h"

#include "ui/paint_pacer.h"
#include "ui/ui_support.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Whether the document reads this text back unchanged, in the display's "\r\n" form: ASCII only (it turns
// no-break spaces and separators into others), and every carriage return the first half of a line break
// and every line feed the second (it turns either alone into a line break of its own).
bool ReadsBackUnchanged(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
            return false;
        if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
        if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    }
    return true;
}

std::size_t LineBreaks(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The length of the common beginning of both texts, compared a block at a time.
std::size_t CommonPrefix(std::string_view a, std::string_view b) {
    constexpr std::size_t kBlock = 256;
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t common = 0;
    while (common + kBlock <= limit && std::memcmp(a.data() + common, b.data() + common, kBlock) == 0)
        common += kBlock;
    while (common < limit && a[common] == b[common])
        ++common;
    return common;
}

} // namespace

CDisplayEdit::CDisplayEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { m_bMirrorValid = false; });
}

const std::string& CDisplayEdit::Mirror() const {
    if (!m_bMirrorValid) {
        QString text = toPlainText();
        text.replace('\n', "\r\n");
        std::string windowsForm = ToStd(text);
        const std::size_t breaks = LineBreaks(windowsForm);
        const bool mapsPositions = ReadsBackUnchanged(windowsForm);
        KeepMirror(std::move(windowsForm), breaks, mapsPositions);
    }
    return m_mirror;
}

void CDisplayEdit::KeepMirror(std::string text, std::size_t lineBreaks, bool mapsPositions) const {
    m_mirror = std::move(text);
    m_nMirrorBreaks = lineBreaks;
    m_bMirrorMapsPositions = mapsPositions;
    m_bMirrorValid = true;
}

std::string CDisplayEdit::Text() const {
    return Mirror();
}

void CDisplayEdit::SetText(const std::string& text) {
    // A response is set as the whole display plus one line, so most of the text is already there:
    // rebuilding the document from scratch for each response costs more than the line can deliver. Only
    // what differs from the current text is replaced, which leaves the same text, an empty undo history and
    // an unmodified document, as setting the whole text does.
    const std::string& mirror = Mirror();
    std::size_t common = m_bMirrorMapsPositions ? CommonPrefix(mirror, text) : 0;
    // A line break is replaced whole, never half of it.
    if (common > 0 && text[common - 1] == '\r')
        --common;
    const std::string_view tail = std::string_view(text).substr(common);
    if (common == 0 || !ReadsBackUnchanged(tail)) {
        QString shown = ToQ(text);
        shown.replace("\r\n", "\n");
        setPlainText(shown);
        ShowEnd();
        if (ReadsBackUnchanged(text))
            KeepMirror(text, LineBreaks(text), true);
        return;
    }

    // The document has one position per line break where the text has two characters.
    const std::size_t breaksKept = m_nMirrorBreaks - LineBreaks(std::string_view(mirror).substr(common));
    QString inserted = QString::fromLatin1(tail.data(), static_cast<qsizetype>(tail.size()));
    inserted.replace("\r\n", "\n");
    std::string kept = std::move(m_mirror);
    kept.replace(common, std::string::npos, tail);

    QTextDocument* doc = document();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    // One edit block: the document is laid out once, at its end, not at each move of the cursor.
    cursor.beginEditBlock();
    cursor.setPosition(static_cast<int>(common - breaksKept));
    cursor.setPosition(doc->characterCount() - 1, QTextCursor::KeepAnchor);
    cursor.insertText(inserted);
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    ShowEnd();
    KeepMirror(std::move(kept), breaksKept + LineBreaks(tail), true);
}

void CDisplayEdit::ShowEnd() {
    // Like an edit whose text is set, the display shows the newest line at the end. Moving the cursor there
    // lays out the last line and scrolls, which only matters for the picture: in a paced window it is done
    // once before the next frame, however many responses were set meanwhile.
    if (m_bEndPending)
        return;
    CPaintPacer* pacer = CPaintPacer::Of(this);
    if (pacer == nullptr) {
        moveCursor(QTextCursor::End);
        return;
    }
    m_bEndPending = true;
    pacer->BeforeNextFrame(this, [this] { ShowEndNow(); });
}

void CDisplayEdit::ShowEndNow() {
    if (!m_bEndPending)
        return;
    m_bEndPending = false;
    moveCursor(QTextCursor::End);
}

void CDisplayEdit::keyPressEvent(QKeyEvent* event) {
    // What the technician types goes where the cursor would stand by then.
    ShowEndNow();
    QPlainTextEdit::keyPressEvent(event);
}

void CDisplayEdit::inputMethodEvent(QInputMethodEvent* event) {
    ShowEndNow();
    QPlainTextEdit::inputMethodEvent(event);
}

int CDisplayEdit::LineCount() const {
    Mirror();
    return 1 + static_cast<int>(m_nMirrorBreaks);
}
