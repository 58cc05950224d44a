// A VEZO system on the far end of a serial line, speaking the host link's
// block procedure: a block is STX from its sender, DLE from the receiver,
// the data with each DLE sent twice, DLE ETX and the block check (the XOR
// of the data bytes, each counted once, of DLE and of ETX), then DLE from a
// receiver that accepts it or NAK from one that does not.
//
// The host answers each STX of the caller after a script (DLE, NAK,
// silence, or a conflict: its own STX at the same moment, then its own
// block once the caller has answered DLE), checks every block it receives
// and answers it (DLE when the check is right, NAK otherwise, or as the
// script says), and sends blocks of its own on request. Everything is kept
// for the test. The VEZO host provider's tests derive from it to add the
// host's telegrams.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace simulator {

enum class VezoAnswer {
    Accept,   // DLE (to a block: only when its check is right)
    Refuse,   // NAK
    Silence,  // nothing
    Conflict, // to an STX only: STX of its own, then the conflict block
};

struct VezoBlock {
    std::string data;          // the data bytes, DLE doubling undone
    bool checkRight = false;   // the block check matched
    bool doublingRight = true; // every DLE in the data came twice
};

class VezoHostSimulator : public StreamSimulator {
public:
    explicit VezoHostSimulator(int fd);
    ~VezoHostSimulator() override;

    // The block check of a block with these data bytes.
    [[nodiscard]] static std::uint8_t BlockCheck(std::string_view data);
    // The bytes after the receiver's DLE: data with DLE doubled, DLE ETX,
    // the block check.
    [[nodiscard]] static std::string Framed(std::string_view data);

    // How the next STX of the caller and the next block are answered (one
    // entry each, in order; when a queue is empty: Accept).
    void QueueStxAnswer(VezoAnswer answer);
    void QueueBlockAnswer(VezoAnswer answer);
    // The block sent after a conflict.
    void SetConflictBlock(std::string data);

    // Sends a block of its own: STX, then the block after the caller's DLE.
    void SendBlock(std::string data);

    [[nodiscard]] std::vector<VezoBlock> Blocks() const;
    [[nodiscard]] int StxCount() const;
    // The caller's answers to the host's own blocks: true for DLE.
    [[nodiscard]] std::vector<bool> OwnBlockAnswers() const;

private:
    enum class State { Idle, Receiving, ReceivingAfterDle, ReceivingCheck, AwaitDle, AwaitAnswer };

    void OnByte(std::uint8_t byte) override;
    void OnStx();
    void OnBlockCheck(std::uint8_t byte);
    static VezoAnswer Next(std::deque<VezoAnswer>& queue);

    State m_state = State::Idle;
    std::deque<VezoAnswer> m_stxAnswers;
    std::deque<VezoAnswer> m_blockAnswers;
    std::string m_conflictBlock = "conflict";
    std::string m_ownBlock;
    VezoBlock m_current;
    std::vector<VezoBlock> m_blocks;
    int m_stxCount = 0;
    std::vector<bool> m_ownAnswers;
};

} // namespace simulator
