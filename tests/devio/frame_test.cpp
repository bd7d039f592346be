// The devio frame as the server side decodes it, and who is admitted.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/devio_server.h"

using namespace zelvsc::devio;

namespace {

// inLength is the length the header claims and actualInput the number of bytes that really follow
// it, so a case can make the two disagree. Every input byte is 0x5A.
std::vector<std::uint8_t> Frame(std::uint16_t magic, std::uint8_t version, std::uint8_t op, std::uint32_t code,
                                std::uint32_t inLength, std::size_t actualInput, std::uint32_t capacity) {
    RequestHeader header{magic, version, op, code, inLength, capacity};
    std::vector<std::uint8_t> message(sizeof header + actualInput, 0x5A);
    std::memcpy(message.data(), &header, sizeof header);
    return message;
}

// Where one rule could hide another, the rows keep the rest valid: the input above the limit is
// really sent in full, so only its size can refuse it, and the read with input asks for one
// message. The give-back sends six 0x5A bytes, where a message takes four bytes of framing; read
// as a length, those are 0x5A5A5A5A with two bytes left.
TEST(DecodeRequest, BadFramesAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
    } cases[] = {
        {"empty", {}},
        {"half a header", std::vector<std::uint8_t>(8, 0)},
        {"bad magic", Frame(0x4459, kVersion, kOpIoctl, 0x222018, 0, 0, 520)},
        {"newer version", Frame(kMagic, kVersion + 1, kOpIoctl, 0x222018, 0, 0, 520)},
        {"welcome op", Frame(kMagic, kVersion, kOpWelcome, 0, 0, 0, 0)},
        {"unknown op", Frame(kMagic, kVersion, 0xFF, 0, 0, 0, 0)},
        {"input length above the bytes sent", Frame(kMagic, kVersion, kOpIoctl, 1, 5, 4, 0)},
        {"input length below the bytes sent", Frame(kMagic, kVersion, kOpIoctl, 1, 3, 4, 0)},
        {"input above the limit", Frame(kMagic, kVersion, kOpIoctl, 1, kMaxInput + 1, kMaxInput + 1, 0)},
        {"read with input", Frame(kMagic, kVersion, kOpRead, 1, 1, 1, 1024)},
        {"read for no message", Frame(kMagic, kVersion, kOpRead, 0, 0, 0, 1024)},
        {"read for too many messages", Frame(kMagic, kVersion, kOpRead, kMaxReadBatch + 1, 0, 0, 1024)},
        {"give-back that is no message sequence", Frame(kMagic, kVersion, kOpGiveBack, 0, 6, 6, 0)},
    };
    for (const Case& c : cases) EXPECT_FALSE(DecodeRequest(c.frame)) << c.what;

    // The three input bytes come back without the header in front of them.
    auto frame = Frame(kMagic, kVersion, kOpIoctl, 0x22200C, 3, 3, 4);
    auto request = DecodeRequest(frame);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->ioControlCode, 0x22200Cu);
    EXPECT_EQ(request->input.size(), 3u);
    EXPECT_EQ(request->outCapacity, 4u);
    // Exactly kMaxInput is still accepted, the other side of the kMaxInput + 1 row.
    EXPECT_TRUE(DecodeRequest(Frame(kMagic, kVersion, kOpIoctl, 1, kMaxInput, kMaxInput, 0)));
}

TEST(Messages, SequencesRoundTripAndTornOnesAreRefused) {
    // The empty message in the middle must survive as a message of its own.
    std::vector<std::vector<std::uint8_t>> messages{{1, 2, 3}, {}, {9}};
    auto encoded = EncodeMessages(messages);
    // Four framing bytes for each of three messages plus 3 + 0 + 1 payload bytes make 16.
    EXPECT_EQ(encoded.size(), 3u * 4 + 4);
    EXPECT_EQ(DecodeMessages(encoded), messages);
    // The second argument caps the number of messages. Three fit a cap of three, while a cap of
    // two refuses the whole sequence instead of cutting it short.
    EXPECT_EQ(DecodeMessages(encoded, 3), messages);
    EXPECT_FALSE(DecodeMessages(encoded, 2));
    // Without its last byte the sequence still announces the message {9} but no longer holds it.
    encoded.pop_back();
    EXPECT_FALSE(DecodeMessages(encoded));
    // No bytes at all are a valid sequence of no messages, even under a cap of zero.
    EXPECT_EQ(DecodeMessages({}, 0)->size(), 0u);
}

// Both replies get the same three bytes, so the error code alone decides whether they are sent.
TEST(EncodeReply, AFailureCarriesNoOutput) {
    const std::uint8_t output[3] = {1, 2, 3};
    auto ok = EncodeReply(kOpIoctl, 0, output);
    auto failed = EncodeReply(kOpIoctl, 87, output);
    ReplyHeader header;
    ASSERT_EQ(ok.size(), sizeof header + 3);
    // The size is asserted first because the copy below reads a whole header from the reply.
    ASSERT_EQ(failed.size(), sizeof header);
    std::memcpy(&header, failed.data(), sizeof header);
    EXPECT_EQ(header.error, 87u);
    EXPECT_EQ(header.outLength, 0u);
}

// The daemon runs as 1000 in every case. Group 50 admits a peer both as its primary and as a
// supplementary group; with no administrators group set, membership in 27 counts for nothing.
TEST(PeerIsAdmitted, RootOwnUserAndTheAdministratorsGroup) {
    struct Case {
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
        std::optional<gid_t> adminGroup;
        bool admitted;
    } cases[] = {
        {0, 0, {}, std::nullopt, true},        {1000, 1000, {}, std::nullopt, true},  // the daemon's own user
        {1001, 1001, {}, std::nullopt, false}, {1001, 1001, {27}, std::nullopt, false}, {1001, 50, {}, 50, true},
        {1001, 1001, {20, 50}, 50, true},      {1001, 1001, {20, 51}, 50, false},
    };
    for (const Case& c : cases) {
        PeerCredentials peer;
        peer.uid = c.uid;
        peer.gid = c.gid;
        peer.groups = c.groups;
        EXPECT_EQ(PeerIsAdmitted(peer, 1000, c.adminGroup), c.admitted) << c.uid << "/" << c.gid;
    }
}

}  // namespace
