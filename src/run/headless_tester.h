// The window's command pages and main window without widgets: fields in, displays and values out. The plan
// runner drives the window's own frame builders and receivers through it, so that a plan sends the frames
// the window sends and gets the verdicts the window shows. Message boxes are never shown; their texts are
// the verdicts.
#pragma once

#include "core/byte_sink.h"
#include "core/command_page_model.h"
#include "core/shared_state.h"
#include "core/ui_services.h"
#include "protocols/protocol_set.h"
#include "protocols/verdict_tap.h"
#include "run/plan.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the builders and receivers read and write of a command page, kept as plain texts. Cyclic sending is
// never on.
template <class Page> class CHeadlessCommandPage : public CModelCommandPage<Page> {
public:
    bool IsCyclicChecked() const override { return false; }
    void UncheckCyclic() override {}
    void SetSendButtonCaption(const std::string&) override {}
    void EnableSendButton() override {}
    void StopCyclicTimer() override {}
    // Fills a data field as the technician would type it.
    void TypeDataText(int index, std::string text) { this->m_model.TakeTypedDataText(index, std::move(text)); }
};

class CHeadlessStdPage : public CHeadlessCommandPage<IStdPage> {
public:
    bool IsChecked(StdRadio radio) const override;
    std::string AddressText() const override { return m_strAddress; }
    std::string SubAddressText() const override { return m_strSubAddress; }
    std::string DataAddressText() const override { return m_strDataAddress; }
    std::string DataCountText() const override { return m_strDataCount; }

    // One radio button of each group is checked, as on the page.
    bool m_bAtt = false;
    bool m_bWrite = false;
    StdRadio m_blockCheck = StdRadio::Add;
    std::string m_strAddress;
    std::string m_strSubAddress;
    std::string m_strDataAddress;
    std::string m_strDataCount;
};

class CHeadlessModbusPage : public CHeadlessCommandPage<IModbusPage> {
public:
    std::string AddressText() const override { return m_strAddress; }
    std::string FunctionText() const override { return m_strFunction; }
    std::string DataAddressText() const override { return m_strDataAddress; }
    std::string DataCountText() const override { return m_strDataCount; }
    std::string ByteCountText() const override { return m_strByteCount; }
    void SetCrcText(const std::string&) override {}

    std::string m_strAddress;
    std::string m_strFunction;
    std::string m_strDataAddress;
    std::string m_strDataCount;
    std::string m_strByteCount;
};

// The window's pages, main window and protocol objects around one SharedState, with the protocol of a plan
// chosen. Requests go to the port given; received bytes come in through ReceiveByte.
class CHeadlessTester : public IMainIndicators, public IMessageBoxService, public IByteSink {
public:
    explicit CHeadlessTester(IByteSink& port);
    CHeadlessTester(const CHeadlessTester&) = delete;
    CHeadlessTester& operator=(const CHeadlessTester&) = delete;

    // Chooses the plan's protocol, start character, block check and instrument address, as a technician
    // sets the port page and the command page, with the port open.
    void SetUp(const Plan& plan);

    // Types the step's request into the page and sends it, as a click on the Send button does. Nothing when
    // it went out; otherwise the text of the box with which the builder refused it.
    std::optional<std::string> SendRequest(const PlanStep& step);
    // The bytes of the last request that went out.
    const std::vector<std::uint8_t>& LastRequest() const { return m_lastRequest; }

    // One byte from the line, routed as the port settings page routes it.
    void ReceiveByte(unsigned byte);
    // Responses completed so far ("接收计数:").
    int CompletedResponses() const { return m_state.m_nReceiveCount; }
    // The verdict on the last completed response: "good", or the text of the box the window opened on it.
    const std::string& LastVerdict() const { return m_strLastVerdict; }
    // Whether a response's block check (as the page's choice gives it) or CRC is right.
    bool ResponseCheckRight(const std::vector<std::uint8_t>& response) const;
    // The first `count` data fields of the page, as the last read response left them.
    std::vector<std::string> ShownValues(int count) const;

    PlanProtocol Protocol() const { return m_protocol; }
    const CHeadlessStdPage& StdPage() const { return m_stdPage; }

    // IMainIndicators
    void SetSendIndicatorLit(bool) override {}
    void SetSendCounterText(const std::string&) override {}
    void SetReceiveCounterText(const std::string&) override;
    // IMessageBoxService
    MessageResult ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption,
                              MessageIcon icon, MessageButtons buttons) override;
    // IByteSink: what a builder sends, on its way to the port.
    void WriteBytes(const std::uint8_t* bytes, std::uint32_t count) override;

private:
    IByteSink& m_port;
    SharedState m_state;
    CHeadlessStdPage m_stdPage;
    CHeadlessModbusPage m_modbusPage;
    ProtocolSet m_protocols;

    PlanProtocol m_protocol = PlanProtocol::Std;
    std::vector<std::uint8_t> m_lastRequest;
    // Boxes opened since the last request began.
    std::vector<std::string> m_boxTexts;
    CVerdictTap m_verdictTap;
    std::string m_strLastVerdict;
};

// Sends every request of the plan through a tester whose port writes nowhere, so that a request the window
// would refuse (its field-error box) is a plan error before anything goes out. Nothing when all pass;
// otherwise the step's position and the box's text.
struct RefusedStep {
    PlanPosition where;
    std::string message;
};
std::optional<RefusedStep> CheckPlanRequests(const Plan& plan);
