/*
 * Sends plan steps through the window's own frame builders by filling in the page texts and flags
 * they read. SetUp comes first: it picks the protocol that SendRequest, ReceiveByte and
 * ShownValues branch on. The tester hands itself to the protocol objects as port, indicators and
 * message box, so what they do comes back through WriteBytes, SetReceiveCounterText and
 * ShowMessage, which gather the request, the refusals and the verdict. CheckPlanRequests takes the
 * same path with a port that drops the bytes.
 */
#include "run/headless_tester.h"

#include "core/hex_text.h"
#include "protocol_modbus/modbus_frame.h"
#include "protocol_std/std_frame.h"

namespace {

// Writes nowhere: the plan check builds requests without a port.
class CNoPort : public IByteSink {
public:
    void WriteBytes(const std::uint8_t*, std::uint32_t) override {}
};

} // namespace

bool CHeadlessStdPage::IsChecked(StdRadio radio) const {
    switch (radio) {
    case StdRadio::Stx:
        return !m_bAtt;
    case StdRadio::Att:
        return m_bAtt;
    case StdRadio::Read:
        return !m_bWrite;
    case StdRadio::Write:
        return m_bWrite;
    default:
        // Any other radio is checked only when it is the stored block check, so two never are at
        // once.
        return radio == m_blockCheck;
    }
}

CHeadlessTester::CHeadlessTester(IByteSink& port)
    : m_port(port), m_protocols(m_state, m_stdPage, m_modbusPage, *this, *this, *this) {
    m_state.ResetReceiveState();
}

void CHeadlessTester::SetUp(const Plan& plan) {
    m_protocol = plan.protocol;
    m_stdPage.m_bAtt = plan.att;
    m_stdPage.m_blockCheck = plan.blockCheck;
    m_stdPage.m_strAddress = std::to_string(plan.address);
    m_stdPage.m_strSubAddress = std::to_string(plan.subAddress);
    m_modbusPage.m_strAddress = std::to_string(plan.address);
    m_state.m_bPortOpen = true;
}

std::optional<std::string> CHeadlessTester::SendRequest(const PlanStep& step) {
    // Emptied first, because the outcome below is judged by what this one request leaves in them.
    m_boxTexts.clear();
    m_lastRequest.clear();
    const bool write = step.kind == StepKind::Write || (step.kind == StepKind::ExpectError && step.write);
    // A wait and a hold read their one value.
    const bool oneValue = step.kind == StepKind::WaitUntil || step.kind == StepKind::Hold;
    // Writing 400, 500, 600 gives 3: count text "2" for Std, "3" and byte count "6" for Modbus.
    const int count = write ? static_cast<int>(step.values.size()) : oneValue ? 1 : step.count;
    if (m_protocol == PlanProtocol::Std) {
        m_stdPage.m_bWrite = write;
        m_stdPage.m_strDataAddress = step.dataAddress;
        // "数据量:" counts the values after the first.
        m_stdPage.m_strDataCount = std::to_string(count - 1);
        for (std::size_t i = 0; i < step.values.size() && i < std::size_t{kDataFields}; ++i)
            m_stdPage.TypeDataText(static_cast<int>(i), std::to_string(step.values[i]));
        m_protocols.StdBuilder().BuildAndSendStdFrame();
    } else {
        m_modbusPage.m_strFunction = std::string(!write       ? kModbusReadRegistersText
                                                 : count == 1 ? kModbusWriteRegisterText
                                                              : kModbusWriteRegistersText);
        m_modbusPage.m_strDataAddress = step.dataAddress;
        m_modbusPage.m_strDataCount = std::to_string(count);
        m_modbusPage.m_strByteCount = std::to_string(2 * count);
        for (std::size_t i = 0; i < step.values.size() && i < std::size_t{kDataFields}; ++i)
            m_modbusPage.TypeDataText(static_cast<int>(i), std::to_string(step.values[i]));
        m_protocols.ModbusBuilder().BuildAndSendModbusFrame();
    }
    // A box counts as a refusal even if bytes went out; the first of several is reported.
    if (!m_boxTexts.empty())
        return m_boxTexts.front();
    if (m_lastRequest.empty())
        return std::string("nothing was sent");
    return std::nullopt;
}

void CHeadlessTester::ReceiveByte(unsigned byte) {
    m_protocols.ReceiveByte(m_protocol == PlanProtocol::Std ? RxProtocol::Std : RxProtocol::Modbus, byte);
    // Asked after every byte; until the tap has a verdict the previous one stays, even across a
    // new SendRequest.
    if (std::optional<std::string> verdict = m_verdictTap.TakeVerdict())
        m_strLastVerdict = std::move(*verdict);
}

bool CHeadlessTester::ResponseCheckRight(const std::vector<std::uint8_t>& response) const {
    return m_protocol == PlanProtocol::Modbus ? ModbusCrcRight(response)
                                              : StdResponseBlockCheckRight(m_stdPage, response);
}

std::vector<std::string> CHeadlessTester::ShownValues(int count) const {
    const CCommandPageModel& page = m_protocol == PlanProtocol::Std ? m_stdPage.Model() : m_modbusPage.Model();
    std::vector<std::string> values;
    // A count of zero or less gives an empty list.
    for (int i = 0; i < std::min(count, kDataFields); ++i)
        values.push_back(page.DataText(i));
    return values;
}

void CHeadlessTester::SetReceiveCounterText(const std::string&) {
    // The counter's text is ignored; the call itself marks the end of a response.
    m_verdictTap.OnResponseEnded();
}

MessageResult CHeadlessTester::ShowMessage(MessageOwner owner, std::string_view text, std::string_view,
                                           MessageIcon, MessageButtons buttons) {
    m_boxTexts.emplace_back(text);
    m_verdictTap.OnBox(owner, text);
    // Nobody is there to click, so a question is answered Yes.
    return buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
}

void CHeadlessTester::WriteBytes(const std::uint8_t* bytes, std::uint32_t count) {
    // Kept before forwarding and whatever the port does with it; a second write replaces the
    // first.
    m_lastRequest.assign(bytes, bytes + count);
    m_port.WriteBytes(bytes, count);
}

std::optional<RefusedStep> CheckPlanRequests(const Plan& plan) {
    CNoPort nowhere;
    CHeadlessTester tester(nowhere);
    tester.SetUp(plan);
    for (const PlanStep& step : plan.steps) {
        // A pause has no request; without this skip SendRequest would build a read from it.
        if (step.kind == StepKind::Pause)
            continue;
        if (auto refusal = tester.SendRequest(step))
            return RefusedStep{step.where, "the window would not send this request: " + *refusal};
    }
    return std::nullopt;
}
