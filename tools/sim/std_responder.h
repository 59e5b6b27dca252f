// The controller's side of the maker's ASCII protocol: requests in, responses out, over a register map.
#pragma once

#include "sim/fault.h"
#include "sim/register_map.h"

#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kAtt = 0x40;           // '@'
inline constexpr std::uint8_t kAttTerminator = 0x3A; // ':'
inline constexpr std::uint8_t kCr = 0x0D;

enum class BlockCheckKind { Add, Add2, Xor, None };

// The check byte of a frame whose terminator is its last byte: ADD and ADD2 cover the start character,
// XOR begins at the first address byte.
std::uint8_t ComputeBlockCheck(BlockCheckKind kind, const Bytes& frameThroughTerminator);

// Response codes that the controller gives itself; the others come only from the response-code fault.
inline constexpr int kCodeTextFormat = 0x07;
inline constexpr int kCodeDataAddress = 0x08;
// A write the instrument does not take: a read-only register.
inline constexpr int kCodeWriteData = 0x09;

// Cuts the received byte stream into requests. A request runs from a start character to its CR; a start
// character inside a request begins a new one, so that a broken request does not swallow the next.
class CStdFrameAssembler {
public:
    // The whole request once its CR has arrived.
    std::optional<Bytes> Push(std::uint8_t byte);

private:
    // Longer than the longest request (a write of ten values, 55 bytes); beyond it the bytes are noise.
    static constexpr std::size_t kMaxFrame = 64;
    Bytes m_frame;
};

class CStdResponder {
public:
    CStdResponder(int address, RegisterMap& registers, Fault fault)
        : m_nAddress(address), m_registers(registers), m_fault(fault) {}

    // The response to one whole request, with the fault applied except a delay. Nothing for a request to
    // another address or one whose block check matches none of the kinds; LastNote says why.
    std::optional<Bytes> Respond(const Bytes& request);

    // Why the last request got no response or an error code; empty when it was answered normally.
    const std::string& LastNote() const { return m_strNote; }
    // The registers that the last request read, in order; empty unless it was a read answered with data.
    const std::vector<std::uint16_t>& LastValues() const { return m_lastValues; }

    // The fault put into the responses from now on.
    void SetFault(Fault fault) { m_fault = fault; }

private:
    int JudgeRead(const Bytes& body, std::uint16_t dataAddress, int count,
                  std::vector<std::uint16_t>& values);
    int JudgeWrite(const Bytes& body, std::uint16_t dataAddress, int count);

    int m_nAddress;
    RegisterMap& m_registers;
    Fault m_fault;
    std::string m_strNote;
    std::vector<std::uint16_t> m_lastValues;
};
