// Fakes of the interfaces through which the protocol code reaches windows, boxes and the port.
#pragma once

#include "core/byte_sink.h"
#include "core/command_page_model.h"
#include "core/hex_text.h"
#include "core/shared_state.h"
#include "core/ui_services.h"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Stands in for the message boxes, main window indicators, byte output and command pages, so that
// protocol code runs without windows or a port. Calls from the code under test are either recorded
// in public fields or answered from them; a test sets the fields first, runs the code, then reads
// them back. Repeated boxes, send lamp settings and writes are kept as lists in call order, while
// texts and flags hold just their latest value. Nothing here locks, so a fake must not be used
// from two threads at once.
struct ShownMessage {
    MessageOwner owner;
    std::string text;
    std::string caption;
    MessageIcon icon;
    MessageButtons buttons;
};

class FakeMessageBoxService : public IMessageBoxService {
public:
    // Returns without waiting for anyone. The texts are copied into strings because a view may not
    // outlive the call.
    MessageResult ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption,
                              MessageIcon icon, MessageButtons buttons) override {
        shown.push_back({owner, std::string(text), std::string(caption), icon, buttons});
        if (onShow)
            onShow(shown.back());
        // `answer` is read after onShow has run, so onShow can still choose the reply to this very
        // box. It counts for YesNo boxes alone; other button sets get Ok.
        return buttons == MessageButtons::YesNo ? answer : MessageResult::Ok;
    }
    std::vector<ShownMessage> shown;
    MessageResult answer = MessageResult::Yes;
    // Runs while the box is "open": lets a test look at the state a box sees.
    std::function<void(const ShownMessage&)> onShow;
};

class FakeMainIndicators : public IMainIndicators {
public:
    void SetSendIndicatorLit(bool lit) override { sendIndicator.push_back(lit); }
    void SetSendCounterText(const std::string& text) override { sendCounter = text; }
    void SetReceiveCounterText(const std::string& text) override { receiveCounter = text; }
    std::vector<bool> sendIndicator; // every setting, in order
    std::string sendCounter;
    std::string receiveCounter;
};

class FakeByteSink : public IByteSink {
public:
    void WriteBytes(const std::uint8_t* bytes, std::uint32_t count) override {
        // One entry per call, so a test can tell two writes of 4 bytes from one of 8. The bytes
        // are copied, as the caller may reuse its buffer.
        writes.emplace_back(bytes, bytes + count);
    }
    std::vector<std::vector<std::uint8_t>> writes;
};

// Kept outside the template so that test helpers can take either page's state through this one
// type.
class FakeCommandPageBase {
public:
    std::array<std::string, kDataFields> data;
    std::string receiveDisplay;
    std::string sendDisplay;
    // The page methods can only clear this flag and timerRunning, and only set sendEnabled. To see
    // one of them act, a test first puts the field in the opposite state.
    bool cyclicChecked = false;
    bool timerRunning = false;
    bool sendEnabled = true;
    std::string sendCaption = "发 送(&S)";
};

// Implements ICommandPage's members for a fake page class derived from an interface I.
template <class I> class FakeCommandPage : public I, public FakeCommandPageBase {
public:
    // at() throws std::out_of_range for an index outside 0 to kDataFields - 1, so a wrong field
    // number fails the test.
    std::string DataText(int index) const override { return data.at(index); }
    void SetDataText(int index, const std::string& text) override { data.at(index) = text; }
    std::string ReceiveDisplayText() const override { return receiveDisplay; }
    void SetReceiveDisplayText(const std::string& text) override { receiveDisplay = text; }
    void AppendReceiveLine(std::string_view line) override { AppendKeptLine(receiveDisplay, line); }
    int ReceiveDisplayLineCount() const override { return EditLineCount(receiveDisplay); }
    void SetSendDisplayText(const std::string& text) override { sendDisplay = text; }
    bool IsCyclicChecked() const override { return cyclicChecked; }
    void UncheckCyclic() override { cyclicChecked = false; }
    void SetSendButtonCaption(const std::string& caption) override { sendCaption = caption; }
    void EnableSendButton() override { sendEnabled = true; }
    void StopCyclicTimer() override { timerRunning = false; }
};

class FakeStdPage : public FakeCommandPage<IStdPage> {
public:
    FakeStdPage() { checked = {{StdRadio::Stx, true}, {StdRadio::Read, true}, {StdRadio::Add, true}}; }
    bool IsChecked(StdRadio radio) const override {
        // find, since operator[] would insert and cannot be used in a const method. A radio
        // without an entry counts as unchecked.
        auto it = checked.find(radio);
        return it != checked.end() && it->second;
    }
    std::string AddressText() const override { return address; }
    std::string SubAddressText() const override { return subAddress; }
    std::string DataAddressText() const override { return dataAddress; }
    std::string DataCountText() const override { return dataCount; }

    // Checks one radio button of a group and unchecks the others of that group, as a click would.
    void Select(StdRadio radio) {
        static const std::vector<std::vector<StdRadio>> groups = {
            {StdRadio::Stx, StdRadio::Att},
            {StdRadio::Read, StdRadio::Write},
            {StdRadio::Add, StdRadio::Add2, StdRadio::Xor, StdRadio::Non}};
        // From the initial state, Select(Xor) sets Xor true and Add, Add2 and Non false, leaving
        // Stx and Read checked. Writing to `checked` directly skips this exclusion.
        for (const auto& group : groups)
            for (StdRadio r : group)
                if (r == radio)
                    for (StdRadio other : group)
                        checked[other] = other == radio;
    }

    std::map<StdRadio, bool> checked;
    std::string address = "1";
    std::string subAddress = "1";
    std::string dataAddress = "0100";
    std::string dataCount = "0";
};

class FakeModbusPage : public FakeCommandPage<IModbusPage> {
public:
    std::string AddressText() const override { return address; }
    std::string FunctionText() const override { return function; }
    std::string DataAddressText() const override { return dataAddress; }
    std::string DataCountText() const override { return dataCount; }
    std::string ByteCountText() const override { return byteCount; }
    void SetCrcText(const std::string& text) override { crc = text; }

    std::string address = "1";
    std::string function = "03";
    std::string dataAddress = "0000";
    std::string dataCount = "1";
    std::string byteCount = "2";
    // Output of the code under test, unlike the input texts above; empty until SetCrcText is
    // called.
    std::string crc;
};
