// What the LPR backend writes to a line printer daemon (RFC 1179 command
// lines, control file, file names) and what it reads from a daemon's queue
// state, with the texts that BSD lpd and LPRng really send.
#include <gtest/gtest.h>

#include <string>

#include "core/backends/lpr/LpdProtocol.h"
#include "include/zIROVUFormats.h"

namespace zirovu::lpr {
namespace {

// Checks the whole control file text, so the order of the lines counts as much as their content.
TEST(LpdProtocol, ControlFileHasTheLinesAndNamesTheRfcRequires) {
    JobInfo job;
    job.number = 1042;  // three digits: 042
    job.host = "office-pc.example";
    job.user = "alice";
    job.jobName = "Quarterly report";
    EXPECT_EQ(DataFileName(job), "dfA042office-pc.example");
    EXPECT_EQ(ControlFileName(job), "cfA042office-pc.example");
    // The blank in the job name becomes an underscore in both the J and the N line, and the print
    // line and the U line carry the same name that DataFileName gives.
    EXPECT_EQ(ControlFile(job),
              "Hoffice-pc.example\n"
              "Palice\n"
              "JQuarterly_report\n"
              "ldfA042office-pc.example\n"
              "UdfA042office-pc.example\n"
              "NQuarterly_report\n");
    // The format letter takes the place of the l before the data file name. The search begins with
    // a line feed because the U line holds the same file name.
    job.format = 'o';
    EXPECT_NE(ControlFile(job).find("\nodfA042office-pc.example\n"), std::string::npos);
    job.format = 'x';  // not a print format: the bytes as they are
    EXPECT_NE(ControlFile(job).find("\nldfA042"), std::string::npos);
}

TEST(LpdProtocol, FieldsAreCutToTheirLimitsAndNeverBreakALine) {
    JobInfo job;
    job.number = 7;
    // 41 characters go in and 31 may come out. Expecting the line feed right after the last h, u
    // or j proves the cut, as a longer field would not match.
    job.host = std::string(40, 'h') + "\n";
    job.user = std::string(40, 'u');
    job.jobName = std::string(120, 'j');
    const std::string cf = ControlFile(job);
    EXPECT_EQ(cf.find("H" + std::string(31, 'h') + "\n"), 0u);
    EXPECT_NE(cf.find("\nP" + std::string(31, 'u') + "\n"), std::string::npos);
    EXPECT_NE(cf.find("\nJ" + std::string(99, 'j') + "\n"), std::string::npos);
    // The file name uses the host after the same cut, and the number 7 is padded to 007.
    EXPECT_EQ(DataFileName(job), "dfA007" + std::string(31, 'h'));
    // Nothing usable: the fallbacks.
    job.host = "\x01 /";
    // The host now holds just a control byte, a blank and a slash, while the user and job name are
    // empty, so both kinds of unusable field are tried.
    job.user.clear();
    job.jobName.clear();
    EXPECT_EQ(DataFileName(job), "dfA007zirovu");
    EXPECT_NE(ControlFile(job).find("\nPzirovu\n"), std::string::npos);
    EXPECT_NE(ControlFile(job).find("\nJzIROVU\n"), std::string::npos);
}

TEST(LpdProtocol, CommandAndSubcommandLines) {
    EXPECT_EQ(CommandLine(DaemonCommand::kReceiveJob, "zq"), std::string("\x02zq\n"));
    EXPECT_EQ(CommandLine(DaemonCommand::kShortQueueState, "zq"), std::string("\x03zq\n"));
    EXPECT_EQ(CommandLine(DaemonCommand::kLongQueueState, "zq"), std::string("\x04zq\n"));
    // The size is above 4294967295, so it fits only in 64 bits. The expected literal is split
    // because the digits after \x03 would otherwise be read as part of the hex escape.
    EXPECT_EQ(SubcommandLine(JobSubcommand::kDataFile, 5000000000ull, "dfA001h"),
              std::string("\x03"
                          "5000000000 dfA001h\n"));
    // An empty file still has its size written, as the digit 0.
    EXPECT_EQ(SubcommandLine(JobSubcommand::kControlFile, 0, "cfA001h"),
              std::string("\x02"
                          "0 cfA001h\n"));
    EXPECT_EQ(AbortLine(), std::string("\x01\n"));
    EXPECT_TRUE(IsQueueName("raw_queue-1"));
    // A blank, tab or line feed inside the name would change where the command line's fields or
    // the line itself end.
    for (const char* bad : {"", "two words", "tab\tq", "line\n"}) EXPECT_FALSE(IsQueueName(bad));
    EXPECT_FALSE(IsQueueName(std::string(256, 'q')));
}

// One daemon answer and what must be read from it. The name becomes part of the test's name, so it
// has to be unique and made of letters, digits and underscores.
struct QueueCase {
    const char* name;
    const char* text;
    uint32_t state;
    // A mask of QXREASON bits; 0 also means that no severity is expected.
    uint32_t reasons;
    uint32_t jobs;
    // The job count comes first, then any note after a semicolon, without its "Warning: " prefix.
    const char* message;
};

// Queue states as BSD lpd (Debian's lpr) and LPRng answer them.
const QueueCase kQueueCases[] = {
    {"empty", "no entries\n", QXSTATE_IDLE, 0, 0, "no entries"},
    {"bsd_short_two_jobs",
     "Rank   Owner      Job  Files                                 Total Size\n"
     "active alice      123  report.txt                            768 bytes\n"
     "2nd    bob        124  (standard input)                      10 bytes\n",
     QXSTATE_PROCESSING, 0, 2, "2 jobs"},
    {"bsd_long_one_job",
     "\nuser: 1st                                [job 123localhost]\n"
     "\tjob                                   768 bytes -- Sat Jan  2 22:40:12 2027\n",
     QXSTATE_PROCESSING, 0, 1, "1 job"},
    {"bsd_printing_disabled",
     "Warning: held is down: printing disabled\n"
     "Rank   Owner      Job  Files                                 Total Size\n"
     "1st    zirovu     42   zIROVU                                5 bytes\n",
     QXSTATE_STOPPED, QXREASON_PAUSED, 1, "1 job; held is down: printing disabled"},
    {"bsd_queuing_disabled", "Warning: closed queue is turned off\nno entries\n", QXSTATE_IDLE,
     QXREASON_OTHER, 0, "no entries; closed queue is turned off"},
    {"bsd_no_daemon",
     "Warning: no daemon present\r\nRank   Owner      Job  Files      Total Size\r\n"
     "1st    user       123  job        768 bytes\r\n",
     QXSTATE_PROCESSING, 0, 1, "1 job; no daemon present"},
    {"lprng_printing_disabled",
     "Printer: lp@host  (printing disabled)\n Queue: 1 printable job\n"
     " Rank   Owner/ID                  Class Job Files                 Size Time\n"
     "1      alice@host+42                A    42 report                 5 10:00:00\n",
     QXSTATE_STOPPED, QXREASON_PAUSED, 1, "1 job; Printer: lp@host  (printing disabled)"},
    {"not_a_queue_state", "HTTP/1.1 400 Bad Request\r\n\r\n", QXSTATE_IDLE, 0, 0,
     "no entries; HTTP/1.1 400 Bad Request"},
};

class QueueStates : public ::testing::TestWithParam<QueueCase> {};

// Follows the answer through both steps: ReadQueueState counts the jobs and gathers the notes,
// then StatusFromQueueState turns them into state, reasons and message.
TEST_P(QueueStates, ReadAsThePublishedStatus) {
    const QueueCase& c = GetParam();
    const QueueState q = ReadQueueState(c.text);
    // This holds for the HTTP answer too: text that is no queue state is kept as a note and not
    // taken for a missing queue.
    EXPECT_FALSE(q.unknownQueue);
    EXPECT_EQ(q.jobs, c.jobs);
    const formats::PrinterStatus s = StatusFromQueueState(q, "zq");
    EXPECT_EQ(s.source, static_cast<uint32_t>(QXSOURCE_LPD));
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.reasons, c.reasons);
    EXPECT_EQ(s.message, c.message);
    // The severity follows the reasons and not the notes: "no daemon present" appears in the
    // message, yet with reasons 0 the severity stays none.
    EXPECT_EQ(s.severity, c.reasons ? QXSEVERITY_WARNING : QXSEVERITY_NONE);
}

INSTANTIATE_TEST_SUITE_P(LpdProtocol, QueueStates, ::testing::ValuesIn(kQueueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LpdProtocol, AnUnknownQueueIsAnError) {
    // Two wordings of the same refusal, one with the queue before the reason and one with it
    // after.
    for (const char* text : {"vm: lpd: nosuch: unknown printer\n",
                             "Printer: nosuch@host - ERROR: no such queue 'nosuch'\n"}) {
        const QueueState q = ReadQueueState(text);
        EXPECT_TRUE(q.unknownQueue) << text;
        const formats::PrinterStatus s = StatusFromQueueState(q, "nosuch");
        EXPECT_EQ(s.state, static_cast<uint32_t>(QXSTATE_STOPPED));
        EXPECT_EQ(s.severity, QXSEVERITY_ERROR);
        // The message must open with the queue name in quotes; anything may follow it.
        EXPECT_EQ(s.message.find("queue \"nosuch\" unknown"), 0u) << s.message;
    }
}

TEST(LpdProtocol, HostileQueueStatesStayBounded) {
    // Many warning lines, control bytes, no line ends, a huge text.
    std::string text;
    for (int i = 0; i < 100; ++i) text += "Warning: note " + std::to_string(i) + "\x01\x7f\n";
    // One last line of 200000 bytes without a line end, so neither the number of lines nor their
    // length is bounded by the input.
    text += std::string(200000, 'x');
    const QueueState q = ReadQueueState(text);
    EXPECT_EQ(q.notes.size(), 8u);
    for (const std::string& n : q.notes) {
        EXPECT_LE(n.size(), 200u);
        // The cast matters where char is signed: a byte from 0x80 up would be negative and fail
        // the comparison.
        for (char c : n) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    }
    // The constructor with a count passes five real zero bytes; a literal would end at the first
    // one and test an empty text instead.
    EXPECT_EQ(ReadQueueState(std::string(5, '\0')).jobs, 0u);
    EXPECT_EQ(ReadQueueState("").notes.size(), 0u);
}

}  // namespace
}  // namespace zirovu::lpr
