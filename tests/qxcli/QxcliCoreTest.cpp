/*
 * Runs a command-line tool's helper functions on fixed input: reading hex, printing bytes and
 * device IDs, naming error codes, parsing options and numbers. The option tests follow one path:
 * words become an argv, CommandLine::Parse sorts them against the options a command accepts, and
 * the tests query the result. The last test takes that path further, turning named trap port
 * options into a settings block that the library's decoder reads back. The parsers report success
 * as a bool and store their values through pointers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bytes.h"
#include "CommandLine.h"
#include "ErrorNames.h"
#include "Output.h"
#include "TrapPortOptions.h"
#include "core/formats/TrapPortBlocks.h"
#include "zIROVUFormats.h"
#include "zIROVU.h"

namespace qxcli {
namespace {

// Takes everything the string holds, but a literal turned into std::string stops at its first NUL,
// so a zero byte has to be appended afterwards, as the Printable test does.
std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(QxcliHex, AcceptsTheUsualSpellings) {
    const struct {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"0a1b2c", {0x0a, 0x1b, 0x2c}},    {"0A 1B 2C", {0x0a, 0x1b, 0x2c}},
        {"0a:1b:2c", {0x0a, 0x1b, 0x2c}},  {"0x0a1b", {0x0a, 0x1b}},
        {"ff-00\t7f", {0xff, 0x00, 0x7f}}, {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> got;
        std::string error;
        EXPECT_TRUE(ParseHex(c.text, &got, &error)) << c.text << ": " << error;
        EXPECT_EQ(got, c.bytes) << c.text;
    }
}

TEST(QxcliHex, RejectsBrokenInput) {
    // "0a 1 b" has an even number of digits and still fails: a separator may stand between bytes
    // but not split one. "0a1" lacks half a byte.
    for (const char* text : {"0a1", "0g", "0a 1 b", "zz", "0a1b;"}) {
        std::vector<uint8_t> got;
        std::string error;
        EXPECT_FALSE(ParseHex(text, &got, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(QxcliOutput, HexDumpPadsTheLastLineAndShowsText) {
    // 19 bytes: 15 characters and the newline fill the first line, and the other three start the
    // next at offset 0010, padded so that the text column stays aligned.
    std::vector<uint8_t> data = Bytes("Hello, printer!\n\x01\x7f\xff");
    EXPECT_EQ(FormatHexDump(data.data(), data.size()),
              "  0000  48 65 6c 6c 6f 2c 20 70  72 69 6e 74 65 72 21 0a  |Hello, printer!.|\n"
              "  0010  01 7f ff                                          |...|\n");
    EXPECT_EQ(FormatHexDump(data.data(), 0), "");
    EXPECT_EQ(FormatHexDump(data.data(), 1, ">"),
              ">0000  48                                                |H|\n");
}

TEST(QxcliOutput, PrintableEscapesEverythingThatCouldDriveATerminal) {
    // The backslash itself is doubled, so input that holds an escape spelled out as text cannot be
    // mistaken for an escaped control byte.
    std::vector<uint8_t> data = Bytes("A\x1b[2J\\B\r\n");
    data.push_back(0x00);
    data.push_back(0x80);
    EXPECT_EQ(Printable(data.data(), data.size()), "A\\x1b[2J\\\\B\\x0d\\x0a\\x00\\x80");
}

TEST(QxcliOutput, DeviceIdSplitsIntoTrimmedFields) {
    std::vector<uint8_t> id =
        Bytes("MFG:VARNO;CMD:PJL,PCL; MDL : LaserPro 5200 ;;junk;DES:a:b;\x07");
    // Empty pieces between semicolons vanish, a piece without a colon gets an empty key, and only
    // the first colon splits, so DES keeps "a:b". The control byte at the end comes out escaped.
    std::vector<DeviceIdField> want = {{"MFG", "VARNO"},         {"CMD", "PJL,PCL"},
                                       {"MDL", "LaserPro 5200"}, {"", "junk"},
                                       {"DES", "a:b"},           {"", "\\x07"}};
    EXPECT_EQ(SplitDeviceId(id.data(), id.size()), want);
    EXPECT_TRUE(SplitDeviceId(id.data(), 0).empty());
}

TEST(QxcliOutput, ModesAsWords) {
    // Known bits become words and the rest a hex number: 0x8001 is the receive bit 0x0001 plus
    // 0x8000, which has no word.
    const struct {
        unsigned int mode;
        const char* words;
    } cases[] = {
        {0, "none"},
        {QXCHANNEL_MODE_SEND, "send"},
        {QXCHANNEL_MODE_RECEIVE | QXCHANNEL_MODE_SEND | QXCHANNEL_MODE_STATUS,
         "receive, send, status"},
        {QXCHANNEL_MODE_STATUS | 0x0010, "status, 0x0010"},
        {0x8001, "receive, 0x8000"},
    };
    for (const auto& c : cases) EXPECT_EQ(ModeWords(c.mode), c.words) << c.mode;
}

// The # operator takes the argument as spelled, before macro expansion, so a code defined as a
// macro still yields its name and the two halves of a row cannot drift apart.
#define CODE(name) \
    { name, #name }
TEST(QxcliErrorNames, EveryPublicCodeHasItsOwnName) {
    const struct {
        int code;
        const char* name;
    } codes[] = {
        CODE(QXER_OK),
        CODE(QXER_PRINTER),
        CODE(QXER_BUFFER_SIZE),
        CODE(QXER_NOT_AVAILABLE),
        CODE(QXER_HANDLE),
        CODE(QXER_TIMEOUT),
        CODE(QXER_NO_DATA),
        CODE(QXER_NOT_INITIALIZED),
        CODE(QXER_COMMAND),
        CODE(QXER_PARAMETER),
        CODE(QXER_COMMUNICATION),
        CODE(QXER_SERVICE_STOPPED),
        CODE(QXER_OTHER_SESSION),
        CODE(QXER_NO_TRAP_DATA),
        CODE(QXER_TCM_10),
        CODE(QXER_TRAP_NOT_REGISTERED),
        CODE(QXER_TCM_01),
        CODE(QXER_TCM_02),
        CODE(QXER_TCM_06),
        CODE(QXER_TCM_09),
    };
    for (const auto& c : codes) {
        ASSERT_NE(ErrorName(c.code), nullptr) << c.name;
        // This also catches two codes that share a value: the lookup would give both the same
        // name, and one of the rows would fail.
        EXPECT_STREQ(ErrorName(c.code), c.name);
        EXPECT_STRNE(ErrorMeaning(c.code), "") << c.name;
    }
    EXPECT_EQ(DescribeCode(QXER_TIMEOUT), "QXER_TIMEOUT (-9)");
    EXPECT_EQ(DescribeCode(-94), "QXER_NO_ANSWER (-94)");
}
#undef CODE

TEST(QxcliErrorNames, UnnamedCodesShowDecimalAndHex) {
    // A trap-module status that has no API code reaches the caller unchanged.
    EXPECT_EQ(ErrorName(static_cast<int>(0xFF200010u)), nullptr);
    // As a signed 32-bit number 0xFF200010 is 4280287248 - 4294967296 = -14680048.
    EXPECT_EQ(DescribeCode(static_cast<int>(0xFF200010u)), "code -14680048 (0xFF200010)");
    EXPECT_EQ(DescribeCode(-3), "code -3 (0xFFFFFFFD)");
    EXPECT_STREQ(ErrorMeaning(-3), "");
}

// The pointers lead into words, which must outlive the result and must not grow meanwhile. No null
// pointer closes the vector, so callers pass its size as argc.
std::vector<char*> Argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    return argv;
}

TEST(QxcliCommandLine, SplitsPositionalsValuesAndFlags) {
    std::vector<std::string> words = {"qxcli",     "send",      "LPT1:", "--text=a b", "2",
                                      "--receive", "--timeout", "250",   "--",         "--literal"};
    std::vector<char*> argv = Argv(words);
    AcceptedOptions accepted{{"--text", "--timeout"}, {"--receive"}};
    CommandLine args;
    std::string error;
    // The 2 is the index of the first word to read, which skips "qxcli" and "send". Options and
    // positionals may mix after that; "--" ends the options, so "--literal" counts as a
    // positional.
    ASSERT_TRUE(args.Parse(static_cast<int>(argv.size()), argv.data(), 2, accepted, &error))
        << error;
    EXPECT_EQ(args.Positional(), (std::vector<std::string>{"LPT1:", "2", "--literal"}));
    EXPECT_EQ(args.Value("--text"), "a b");
    EXPECT_EQ(args.Value("--timeout"), "250");
    EXPECT_TRUE(args.Has("--receive"));
    EXPECT_FALSE(args.Has("--hex"));
    EXPECT_EQ(args.Value("--hex", "none"), "none");
}

TEST(QxcliCommandLine, RefusesWhatTheCommandDoesNotTake) {
    const struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--timeout"}, "--timeout needs a value"},
        {{"--receive=yes"}, "--receive takes no value"},
    };
    AcceptedOptions accepted{{"--timeout"}, {"--receive"}};
    for (auto c : cases) {
        // The program name goes in before Argv runs, since inserting moves the strings and would
        // leave earlier pointers dangling. The loop copies each row because the table is const.
        c.words.insert(c.words.begin(), "qxcli");
        std::vector<char*> argv = Argv(c.words);
        CommandLine args;
        std::string error;
        EXPECT_FALSE(args.Parse(static_cast<int>(argv.size()), argv.data(), 1, accepted, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(QxcliCommandLine, NumbersTimeoutsAndNameTypes) {
    unsigned long u = 0;
    EXPECT_TRUE(ParseUnsigned("0x10", &u));
    EXPECT_EQ(u, 16ul);
    EXPECT_TRUE(ParseUnsigned("4294967295", &u));
    EXPECT_EQ(u, 0xFFFFFFFFul);
    // strtoul would take a sign or a leading space, so these rows demand a stricter reading.
    // 4294967296 is one past the 32-bit maximum and must fail even where unsigned long has 64
    // bits.
    for (const char* bad : {"", "-1", "+1", " 1", "1x", "4294967296"}) {
        EXPECT_FALSE(ParseUnsigned(bad, &u)) << bad;
    }
    int i = 0;
    EXPECT_TRUE(ParseInt("-101", &i));
    EXPECT_EQ(i, -101);
    EXPECT_FALSE(ParseInt("2147483648", &i));
    EXPECT_TRUE(ParseTimeout("infinite", &u));
    EXPECT_EQ(u, 0xFFFFFFFFul);
    EXPECT_TRUE(ParseTimeout("0", &u));
    EXPECT_EQ(u, 0ul);
    EXPECT_FALSE(ParseTimeout("soon", &u));

    const struct {
        const char* text;
        unsigned long type;
    } types[] = {{"port", QXNAME_PORT},
                 {"printer", QXNAME_PRINTER},
                 {"ipx", QXNAME_IPX},
                 {"0", QXNAME_PORT},
                 {"2", QXNAME_IPX}};
    for (const auto& t : types) {
        unsigned long got = 99;
        EXPECT_TRUE(ParseNameType(t.text, &got)) << t.text;
        EXPECT_EQ(got, t.type) << t.text;
    }
    EXPECT_FALSE(ParseNameType("3", &u));
    EXPECT_FALSE(ParseNameType("Printer", &u));
}

zirovu::formats::TrapPortSettings Settings(uint32_t poll, uint32_t reasons, uint32_t severity,
                                           uint32_t flags, const std::string& label) {
    zirovu::formats::TrapPortSettings s;
    s.pollInterval = poll;
    s.reasonMask = reasons;
    s.minSeverity = severity;
    s.flags = flags;
    s.label = label;
    return s;
}

TEST(QxcliTrapPortOptions, NamedSettingsMakeTheFortyFourBytes) {
    // On a failing row only error counts, and only as the start of the message; expected is not
    // looked at there.
    struct Case {
        std::vector<std::string> words;
        bool ok;
        zirovu::formats::TrapPortSettings expected;
        std::string error;
    };
    // Options left out stay 0 or empty. The label "a" to "x" meets the limit of 24 characters
    // exactly, and adding "y" breaks it. One unknown name spoils the whole reason list, although
    // "media-jam" is valid.
    const std::vector<Case> cases = {
        {{"--poll", "1000", "--label", "x", "--reasons", "media-jam,toner-low", "--min-severity",
          "warning", "--initial"},
         true,
         Settings(1000, QXREASON_MEDIA_JAM | QXREASON_TONER_LOW, QXSEVERITY_WARNING,
                  QXTRAPPORT_F_INITIAL, "x"),
         ""},
        {{"--reasons", "0x22"}, true, Settings(0, 0x22, 0, 0, ""), ""},
        {{"--min-severity", "3"}, true, Settings(0, 0, QXSEVERITY_ERROR, 0, ""), ""},
        {{"--label", "abcdefghijklmnopqrstuvwx"},
         true,
         Settings(0, 0, 0, 0, "abcdefghijklmnopqrstuvwx"),
         ""},
        {{"--label", "abcdefghijklmnopqrstuvwxy"},
         false,
         Settings(0, 0, 0, 0, ""),
         "--label: at most 24 characters"},
        {{"--reasons", "media-jam,tonerlow"},
         false,
         Settings(0, 0, 0, 0, ""),
         "--reasons: not QXREASON_ names"},
        {{"--min-severity", "loud"},
         false,
         Settings(0, 0, 0, 0, ""),
         "--min-severity: none, report, warning or error"},
        {{"--poll", "soon"}, false, Settings(0, 0, 0, 0, ""), "--poll: not milliseconds"},
    };
    AcceptedOptions accepted{kTrapPortValuedOptions, {kTrapPortInitialFlag}};
    for (auto c : cases) {
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        c.words.insert(c.words.begin(), "qxcli");
        std::vector<char*> argv = Argv(c.words);
        CommandLine args;
        std::string error;
        ASSERT_TRUE(args.Parse(static_cast<int>(argv.size()), argv.data(), 1, accepted, &error));
        // Holds for the failing rows too: it tells that such an option is present, not that its
        // value is good.
        EXPECT_TRUE(HasNamedTrapPortSettings(args));
        std::vector<uint8_t> bytes;
        ASSERT_EQ(NamedTrapPortSettings(args, &bytes, &error), c.ok) << error;
        if (!c.ok) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            continue;
        }
        ASSERT_EQ(bytes.size(), static_cast<size_t>(QXTRAPPORT_SETTINGS_SIZE));
        zirovu::formats::TrapPortSettings decoded;
        // Reading the block back with the library's decoder checks the tool's layout against the
        // one the library expects.
        ASSERT_TRUE(zirovu::formats::DecodeTrapPortSettings(bytes.data(), bytes.size(), &decoded));
        EXPECT_EQ(decoded, c.expected);
    }
}

}  // namespace
}  // namespace qxcli
