// What a command page shows, as plain texts: its receive and send displays and its data fields. The
// protocol code reads and writes them here, exactly and at once; a window's widgets are views of them,
// brought up to date when the window is next drawn.
#pragma once

#include "core/data_fields.h"
#include "core/ui_services.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// The receive display keeps at most this many characters of earlier responses; a new line is added after.
inline constexpr std::size_t kReceiveDisplayKeptChars = 49999;

// Adds `line` and a line break ("\r\n") to `display`, after what it keeps of its earlier text.
void AppendKeptLine(std::string& display, std::string_view line);

class CCommandPageModel {
public:
    // What a view has to bring up to date: one flag a part, set by each change the protocol code makes.
    enum Part : unsigned {
        kReceiveDisplay = 1u << 0,
        kSendDisplay = 1u << 1,
        kDataField0 = 1u << 2, // field i is kDataField0 << i
    };
    static constexpr unsigned DataFieldPart(int index) { return kDataField0 << index; }

    const std::string& ReceiveText() const { return m_receive; }
    void SetReceiveText(std::string text);
    void AppendReceiveLine(std::string_view line);
    // Lines as a multi-line edit counts them: an empty display has one line.
    int ReceiveLineCount() const { return 1 + static_cast<int>(m_nReceiveBreaks); }

    const std::string& SendText() const { return m_send; }
    void SetSendText(std::string text);

    // Index 0 to kDataFields - 1; any other index reads as empty and is not written.
    const std::string& DataText(int index) const;
    void SetDataText(int index, std::string text);

    // What changed since the view last took the changes.
    unsigned TakeChanges() { return std::exchange(m_changes, 0u); }
    unsigned PendingChanges() const { return m_changes; }

    // What the technician typed into a view: the model follows it without asking the view to follow itself.
    void TakeTypedReceiveText(std::string text);
    void TakeTypedSendText(std::string text);
    void TakeTypedDataText(int index, std::string text);

private:
    std::string m_receive;
    std::size_t m_nReceiveBreaks = 0;
    std::string m_send;
    std::array<std::string, kDataFields> m_data;
    unsigned m_changes = 0;
};

// The text members of ICommandPage over a model, for a page interface `Page` (IStdPage or IModbusPage).
// Changed() runs after each change the protocol code makes, for a page that shows the model.
template <class Page> class CModelCommandPage : public Page {
public:
    std::string DataText(int index) const override { return m_model.DataText(index); }
    void SetDataText(int index, const std::string& text) override {
        m_model.SetDataText(index, text);
        Changed();
    }
    std::string ReceiveDisplayText() const override { return m_model.ReceiveText(); }
    void SetReceiveDisplayText(const std::string& text) override {
        m_model.SetReceiveText(text);
        Changed();
    }
    void AppendReceiveLine(std::string_view line) override {
        m_model.AppendReceiveLine(line);
        Changed();
    }
    int ReceiveDisplayLineCount() const override { return m_model.ReceiveLineCount(); }
    void SetSendDisplayText(const std::string& text) override {
        m_model.SetSendText(text);
        Changed();
    }

    const CCommandPageModel& Model() const { return m_model; }

protected:
    virtual void Changed() {}
    CCommandPageModel m_model;
};
