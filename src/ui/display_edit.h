// The receive and send displays of the command pages.
#pragma once

#include <QPlainTextEdit>

#include <cstddef>
#include <string>

class QWidget;

// A multi-line edit whose text the protocol code sees with Windows line ends ("\r\n"), the form in which
// it counts lines and appends responses; the widget itself shows plain line breaks.
class CDisplayEdit : public QPlainTextEdit {
public:
    explicit CDisplayEdit(QWidget* parent);
    std::string Text() const;
    void SetText(const std::string& text);
    // As a multi-line edit counts them: line breaks plus one, so an empty display has one line.
    int LineCount() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    // Shows the end of the text: before the window's next frame when it is paced, otherwise at once.
    void ShowEnd();
    void ShowEndNow();
    bool m_bEndPending = false;

    // The text as the protocol code sees it, as last read or set, and its line breaks: a receiver reads and
    // sets the whole display for every response, and going through the document each time costs more than
    // the line can deliver. Any change of the document (typed, cleared or set) drops it; SetText keeps what
    // it set when the document holds exactly that. Its offsets map to the document's positions by the line
    // breaks before them while it is ASCII with every line break written "\r\n" (`m_bMirrorMapsPositions`);
    // otherwise SetText sets the whole text.
    const std::string& Mirror() const;
    void KeepMirror(std::string text, std::size_t lineBreaks, bool mapsPositions) const;
    mutable std::string m_mirror;
    mutable std::size_t m_nMirrorBreaks = 0;
    mutable bool m_bMirrorMapsPositions = false;
    mutable bool m_bMirrorValid = false;
};
