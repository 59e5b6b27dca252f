/*
 * Checks that recorded serial traffic, one JSON object per line, becomes a list of request and
 * response pairs, and that this list can be played back byte by byte. Text goes through
 * ReadReplayRecord and a path through ReadReplayRecordFile; on failure both give an empty result
 * and put a message in the caller's string. A parsed record then feeds a CReplayResponder, which
 * PushAll drives. The parsing, file and replay tests share kRecord, so changing its lines changes
 * the expected exchanges, the order of the replayed answers and the line number expected in the
 * file test.
 */
#include "sim/record_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines as the tool writes them: a port event, a read answered, a read answered with an error, garbage
// after a response, and an unanswered request.
const std::string kRecord =
    R"({"utc":"2026-12-16T16:38:29.000Z","t_ms":0,"dir":"opened","text":"COM1 9600,E,7,1 standard"})"
    "\n"
    R"({"utc":"2026-12-16T16:38:29.100Z","t_ms":100,"dir":"sent","protocol":"standard","bytes":"02 30 31"})"
    "\n"
    R"({"utc":"2026-12-16T16:38:29.200Z","t_ms":200,"dir":"received","protocol":"standard","bytes":"02 30 31 0d","verdict":"good","values":["500","HHHH"]})"
    "\n"
    R"({"utc":"2026-12-16T16:38:29.300Z","t_ms":300,"dir":"sent","protocol":"standard","bytes":"02 30 31"})"
    "\n"
    R"({"utc":"2026-12-16T16:38:29.400Z","t_ms":400,"dir":"received","protocol":"standard","bytes":"02 38 0d","verdict":"\u6570\"x\"","values":[]})"
    "\n"
    R"({"utc":"2026-12-16T16:38:29.401Z","t_ms":401,"dir":"received","protocol":"standard","bytes":"a5 a5"})"
    "\n"
    R"({"utc":"2026-12-16T16:38:29.500Z","t_ms":500,"dir":"sent","protocol":"standard","bytes":"02 39"})"
    "\n"
    R"({"utc":"2026-12-16T16:38:29.600Z","t_ms":600,"dir":"lost"})"
    "\n";

// A sent line opens an exchange and the received lines after it add their bytes to it. The three
// sent lines of kRecord make three exchanges; the opened and lost lines make none.
TEST(RecordReader, RequestsTakeWhatWasReceivedUntilTheNextRequest) {
    std::string error;
    const auto record = ReadReplayRecord(kRecord, error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->protocol, "standard");
    ASSERT_EQ(record->exchanges.size(), 3u);
    EXPECT_EQ(record->exchanges[0].request, (Bytes{0x02, 0x30, 0x31}));
    EXPECT_EQ(record->exchanges[0].response, (Bytes{0x02, 0x30, 0x31, 0x0d}));
    // Two received lines follow this request, 02 38 0d and a5 a5, and their bytes are joined in
    // order. The error verdict on the first does not keep its bytes out.
    EXPECT_EQ(record->exchanges[1].response, (Bytes{0x02, 0x38, 0x0d, 0xa5, 0xa5}));
    EXPECT_EQ(record->exchanges[2].request, (Bytes{0x02, 0x39}));
    // A request that nothing answered stays in the list with an empty response, so the replay can
    // tell it from a request it does not know.
    EXPECT_TRUE(record->exchanges[2].response.empty());
}

// Every damaged or hostile line is an error naming it; nothing is taken on a guess.
TEST(RecordReader, DamagedLinesAreErrorsNamingTheLine) {
    // Stands before and after the damaged line, so that an error can only come from the line under
    // test.
    const std::string good = R"({"dir":"sent","bytes":"01 03"})";
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {R"({"dir":"sent","bytes":"01 03")", "',' or '}' missing"},
        {R"({"dir":"sent","bytes":"01 0"})", "not hexadecimal"},
        {R"({"dir":"sent","bytes":"01  03"})", "not hexadecimal"},
        {R"({"dir":"sent","bytes":"0x 03"})", "not hexadecimal"},
        {R"({"dir":"sent","bytes":"01 03 "})", "not hexadecimal"},
        {R"({"dir":"sent","bytes":""})", "a request without bytes"},
        {R"({"dir":"sent"})", "no \"bytes\""},
        {R"({"bytes":"01"})", "no \"dir\""},
        {R"({"dir":"sideways","bytes":"01"})", "unknown \"dir\""},
        {R"({"dir":"sent","dir":"sent","bytes":"01"})", "twice"},
        {R"({"dir":"sent","protocol":"x","bytes":"01"})", "unknown \"protocol\""},
        {R"({"dir":"sent","bytes":"01","t":[[[[[[1]]]]]]})", "nested too deep"},
        {R"({"dir":"sent","bytes":"01","t":-})", "a value expected"},
        {R"({"dir":"sent","bytes":"01"} x)", "text after the object"},
        {R"({"dir":"se\q","bytes":"01"})", "a bad escape"},
        {R"({"dir":"se\u00","bytes":"01"})", "a bad \\u escape"},
        {"{\"dir\":\"se\x01nt\",\"bytes\":\"01\"}", "a control character"},
        {R"({"dir":"sent","bytes":"01)", "without its closing quote"},
        {R"(["dir","sent"])", "not a JSON object"},
        {std::string(kMaxRecordLineBytes + 1, ' '), "longer than"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ReadReplayRecord(good + "\n\n" + c.line + "\n" + good, error)) << c.line;
        // With start position 0, rfind can match only at the beginning, so this means "starts
        // with".
        EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << c.line << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
}

// A record from elsewhere as a file: read line by line like the text, and only a regular file, so that an
// endless device, a pipe without a writer or a folder is refused at once, and a line without end is refused
// at its limit, never held whole.
TEST(RecordReader, FileIsReadLineByLineAndOnlyWhenItIsARegularFile) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("record_reader_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "good.jsonl").string();
    // The stream is a temporary destroyed at the end of this statement, so the text is flushed and
    // the file closed before it is read below.
    std::ofstream(good, std::ios::binary) << kRecord;
    std::string error;
    const auto record = ReadReplayRecordFile(good, error);
    ASSERT_TRUE(record) << error;
    std::string textError;
    EXPECT_EQ(record->exchanges.size(), ReadReplayRecord(kRecord, textError)->exchanges.size());

    const std::string endless = (dir / "endless.jsonl").string();
    std::ofstream(endless, std::ios::binary) << kRecord << std::string(10 * kMaxRecordLineBytes, '{');
    const std::string fifo = (dir / "record.fifo").string();
    // Nothing opens this pipe for writing, so a blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {endless, "line 9: longer than 65536 bytes"},
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {dir.string(), "not a regular file"},
        {(dir / "missing").string(), "cannot be read: No such file or directory"},
    };
    for (const auto& [path, message] : cases) {
        // A message left over from the previous path must not satisfy the check for this one.
        error.clear();
        EXPECT_FALSE(ReadReplayRecordFile(path, error)) << path;
        EXPECT_EQ(error.rfind(message, 0), 0u) << path << ": " << error;
    }
    std::filesystem::remove_all(dir);
}

// A port event alone is a valid line, so the error concerns the record as a whole and carries no
// line number.
TEST(RecordReader, RecordWithoutRequestIsAnError) {
    std::string error;
    EXPECT_FALSE(ReadReplayRecord(R"({"dir":"opened"})", error));
    EXPECT_EQ(error, "no request in the record");
    EXPECT_FALSE(ReadReplayRecord("", error));
}

// Feeds the bytes one at a time and returns the response given at the last one. The marks 0xee
// (too early) and 0xff (no answer) keep both failures apart from an empty response, which means
// the request was recognised but has nothing to send. The request is stored only when the answer
// comes at the last byte.
Bytes PushAll(CReplayResponder& replayer, const Bytes& bytes, Bytes* request = nullptr) {
    std::optional<CReplayResponder::Answer> answer;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        answer = replayer.Push(bytes[i]);
        if (answer && i + 1 != bytes.size())
            return {0xee}; // answered before the request was whole
    }
    if (!answer)
        return {0xff};
    if (request != nullptr)
        *request = answer->request;
    return answer->response;
}

// One replayer serves all the calls, so their order matters. The record holds 02 30 31 twice: the
// first call gets the first answer, the second call the second, and the third call gets the second
// again because no further one is recorded.
TEST(RecordReader, ReplayAnswersInTheRecordsOrderAndKeepsTheLast) {
    std::string error;
    const auto record = ReadReplayRecord(kRecord, error);
    ASSERT_TRUE(record) << error;
    CReplayResponder replayer(*record);
    Bytes request;
    // Noise before a request does not hide it.
    EXPECT_EQ(PushAll(replayer, {0x41, 0x02, 0x30, 0x31}, &request), (Bytes{0x02, 0x30, 0x31, 0x0d}));
    // The request handed back starts at 02; the noise byte 41 is not part of it.
    EXPECT_EQ(request, (Bytes{0x02, 0x30, 0x31}));
    EXPECT_EQ(PushAll(replayer, {0x02, 0x30, 0x31}), (Bytes{0x02, 0x38, 0x0d, 0xa5, 0xa5}));
    EXPECT_EQ(PushAll(replayer, {0x02, 0x30, 0x31}), (Bytes{0x02, 0x38, 0x0d, 0xa5, 0xa5}));
    // Recorded without an answer: none.
    EXPECT_EQ(PushAll(replayer, {0x02, 0x39}), Bytes{});
    // Not in the record: no answer at all.
    EXPECT_EQ(PushAll(replayer, {0x02, 0x40}), Bytes{0xff});
}

} // namespace
