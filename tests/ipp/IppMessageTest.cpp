// The IPP codec: the exact bytes of a request, values of every kind both
// ways, the recorded answers of real servers, and malformed input of every
// kind rejected without reading outside the buffer.
#include <gtest/gtest.h>

#include "IppTestMessages.h"
#include "core/backends/ipp/IppMessage.h"
#include "core/backends/ipp/IppRequests.h"

namespace zirovu::ipp {
namespace {

using test::Recorded;

// Builds one attribute value by hand, so that the tests do not depend on the encoder they check:
// the tag, the name length in two bytes with the high byte first, the name, then the value length
// and value in the same way. Item(kKeyword, "k", "v") gives the tag, 0, 1, 'k', 0, 1, 'v'. An
// empty name marks a further value of the attribute before it.
std::vector<uint8_t> Item(uint8_t tag, const std::string& name, const std::string& value) {
    std::vector<uint8_t> b{tag, static_cast<uint8_t>(name.size() >> 8),
                           static_cast<uint8_t>(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(static_cast<uint8_t>(value.size() >> 8));
    b.push_back(static_cast<uint8_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Version 2.0, a code of 0 and request ID 7: the eight bytes that come before the first group.
const std::vector<uint8_t> kHeader{2, 0, 0, 0, 0, 0, 0, 7};
const std::vector<uint8_t> kOp{kOperationGroup};
const std::vector<uint8_t> kPrinter{kPrinterGroup};
const std::vector<uint8_t> kEnd{kEndOfAttributes};

TEST(IppMessage, GetPrinterAttributesHasTheExactBytesOfTheEncoding) {
    // The whole message is compared byte for byte, so the order of the attributes counts too. IPP
    // requires the charset first and the natural language second.
    const std::vector<uint8_t> expected =
        Cat({{2, 0, 0x00, 0x0B, 0, 0, 0, 42},
             kOp,
             Item(kCharset, "attributes-charset", "utf-8"),
             Item(kNaturalLanguage, "attributes-natural-language", "en"),
             Item(kUri, "printer-uri", "ipp://h/ipp/print"),
             Item(kKeyword, "requested-attributes", "printer-state"),
             Item(kKeyword, "", "printer-device-id"),  // 1setOf: additional value, no name
             kEnd});
    EXPECT_EQ(expected, Encode(GetPrinterAttributes("ipp://h/ipp/print", 42,
                                                    {"printer-state", "printer-device-id"})));
}

TEST(IppMessage, ValuesOfEveryKindSurviveEncodingAndParsing) {
    Message m;
    m.code = kGetNotifications;
    m.requestId = 0x01020304;
    // The length of 11 is needed because the literal starts with a NUL, where a plain conversion
    // would stop. It counts a two-byte length and "de", then a two-byte length and "Hallo": 2 + 2
    // + 2 + 5.
    std::string withLanguage = std::string("\0\2de\0\5Hallo", 11);
    m.groups.push_back(
        Group{kOperationGroup,
              {Attribute{"i", {Value::Integer(kInteger, -5), Value::Integer(kInteger, 70000)}},
               Attribute{"e", {Value::Integer(kEnum, 5)}},
               Attribute{"b", {Value::Boolean(true), Value::Boolean(false)}},
               Attribute{"t", {Value::Text(kTextWithLanguage, withLanguage)}},
               Attribute{"n", {Value::Text(kName, "name")}},
               Attribute{"o", {Value::Text(kOctetString, std::string("\0\xff", 2))}},
               Attribute{"no", {Value::Text(kNoValue, "")}}}});
    // A group without attributes is only a delimiter byte, and must still come back as a group of
    // its own.
    m.groups.push_back(Group{kSubscriptionGroup, {}});

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeMessage(m, &bytes));
    Message p;
    std::string error;
    ASSERT_TRUE(ParseMessage(bytes.data(), bytes.size(), &p, &error)) << error;
    EXPECT_EQ(kGetNotifications, p.code);
    EXPECT_EQ(0x01020304u, p.requestId);
    ASSERT_EQ(2u, p.groups.size());
    EXPECT_EQ(kSubscriptionGroup, p.groups[1].tag);
    const Group& g = p.groups[0];
    EXPECT_EQ((std::vector<int32_t>{-5, 70000}), g.Find("i")->Integers());
    EXPECT_EQ(5, g.Find("e")->Integer(0));
    // Booleans can be read as integers, with true as 1 and false as 0.
    EXPECT_EQ((std::vector<int32_t>{1, 0}), g.Find("b")->Integers());
    // Text() gives the text alone; the language "de" stored in front of it is left out.
    EXPECT_EQ("Hallo", g.Find("t")->Text());
    EXPECT_EQ("name", g.Find("n")->Text());
    EXPECT_EQ(std::string("\0\xff", 2), g.Find("o")->Text());
    // A number is not text and text is not a number.
    EXPECT_EQ("fallback", g.Find("i")->Text("fallback"));
    EXPECT_EQ(-1, g.Find("n")->Integer(-1));
    // An out-of-band value such as no-value has no number either, so the fallback is returned.
    EXPECT_EQ(-1, g.Find("no")->Integer(-1));
}

TEST(IppMessage, MalformedWithLanguageValuesGiveNoText) {
    // In turn: too short even for the language length; a language of 5 bytes announced with 2
    // present; a text of 9 bytes announced (\11 is octal) with only "Hal" left after the cut at 9
    // bytes.
    for (const std::string& bad :
         {std::string("\0", 1), std::string("\0\5ab", 4), std::string("\0\2de\0\11Hallo", 9)}) {
        Value v = Value::Text(kTextWithLanguage, bad);
        std::string out;
        EXPECT_FALSE(v.AsText(&out)) << bad.size();
    }
    // An integer takes exactly four bytes, so three must be refused and not read as a smaller
    // number.
    Value wrongSize{kInteger, "abc"};
    int32_t n = 0;
    EXPECT_FALSE(wrongSize.AsInteger(&n));
}

TEST(IppMessage, CollectionsAreSkippedWithTheAttributesAfterThemKept) {
    const std::vector<uint8_t> bytes =
        Cat({kHeader, kPrinter, Item(kBegCollection, "media-col", ""),
             Item(kMemberAttrName, "", "media-size"), Item(kBegCollection, "", ""),
             Item(kMemberAttrName, "", "x-dimension"), Item(kInteger, "", "\0\0\x52\x08"),
             Item(kEndCollection, "", ""), Item(kEndCollection, "", ""),
             Item(kBegCollection, "", ""), Item(kEndCollection, "", ""),  // a second value
             Item(kEnum, "printer-state", std::string("\0\0\0\5", 4)), kEnd});
    Message m;
    std::string error;
    ASSERT_TRUE(ParseMessage(bytes.data(), bytes.size(), &m, &error)) << error;
    // Each outermost collection counts as one value whatever it holds, so the second, empty one
    // makes two. Finding printer-state afterwards shows that parsing resumed at the right byte.
    ASSERT_EQ(2u, m.Find(kPrinterGroup, "media-col")->values.size());
    EXPECT_EQ(5, m.Find(kPrinterGroup, "printer-state")->Integer(0));
}

TEST(IppMessage, RecordedAnswersOfRealServersParse) {
    // Each attribute is looked up in one particular group, so the grouping is checked as well as
    // the names. The last entry is a request and not an answer; both share one format.
    struct Case {
        const char* file;
        uint8_t group;
        const char* attribute;
    } cases[] = {
        {"ippeve-get-printer-attributes.ipp", kPrinterGroup, "printer-device-id"},
        {"ippeve-get-printer-attributes-all.ipp", kPrinterGroup, "media-col-default"},
        {"cupsd-get-printer-attributes-all.ipp", kPrinterGroup, "printer-state"},
        {"cupsd-create-printer-subscription.ipp", kSubscriptionGroup, "notify-subscription-id"},
        {"cupsd-get-notifications.ipp", kEventNotificationGroup, "notify-subscribed-event"},
        {"request-create-printer-subscription.ipp", kSubscriptionGroup, "notify-pull-method"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = Recorded(c.file);
        // An empty result would mean that the recording could not be used, so the case ends here
        // with its file name in the trace.
        ASSERT_FALSE(bytes.empty());
        Message m;
        std::string error;
        ASSERT_TRUE(ParseMessage(bytes.data(), bytes.size(), &m, &error)) << error;
        EXPECT_NE(nullptr, m.Find(c.group, c.attribute));
    }
    // ippeveprinter has no subscriptions.
    const std::vector<uint8_t> refused = Recorded("ippeve-create-printer-subscription.ipp");
    Message m;
    std::string error;
    ASSERT_TRUE(ParseMessage(refused.data(), refused.size(), &m, &error)) << error;
    // A refusal is itself a well-formed message: parsing succeeds, and the failure shows only in
    // the code. Callers must check both.
    EXPECT_EQ(kServerErrorOperationNotSupported, m.code);
}

TEST(IppMessage, EveryCutOfARealAnswerIsRejected) {
    const std::vector<uint8_t> bytes = Recorded("ippeve-get-printer-attributes-all.ipp");
    // Without this check an empty recording would let the test pass, as the loop below would not
    // run once.
    ASSERT_GT(bytes.size(), 1000u);
    // n stops one short of the full size, so each prefix lacks at least the last byte. It starts
    // at 0, where the parser gets an empty buffer whose pointer may be null.
    for (size_t n = 0; n < bytes.size(); ++n) {
        // A copy of exactly n bytes, so that ASan sees any read past it.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        Message m;
        std::string error;
        // ASSERT ends the test at the first cut that is wrongly accepted, instead of reporting
        // thousands of them.
        ASSERT_FALSE(ParseMessage(cut.data(), cut.size(), &m, &error)) << n;
        ASSERT_FALSE(error.empty());
    }
}

TEST(IppMessage, MalformedMessagesAreRejectedWithAReason) {
    // One outer collection with 20 more inside it, none of them ended. The depth must therefore be
    // checked as each one opens, or the reason would be the missing end and not the nesting.
    std::vector<uint8_t> deep = Cat({kHeader, kPrinter, Item(kBegCollection, "c", "")});
    for (int i = 0; i < 20; ++i) {
        const auto member = Cat({Item(kMemberAttrName, "", "m"), Item(kBegCollection, "", "")});
        deep.insert(deep.end(), member.begin(), member.end());
    }
    // One named value and 1100 further ones make 1101 values of a single attribute, in a message
    // that does have its end tag, so only their number can be the reason.
    std::vector<uint8_t> manyValues = Cat({kHeader, kPrinter, Item(kInteger, "n", "\0\0\0\1")});
    for (int i = 0; i < 1100; ++i) {
        const auto v = Item(kInteger, "", std::string("\0\0\0\1", 4));
        manyValues.insert(manyValues.end(), v.begin(), v.end());
    }
    manyValues.push_back(kEndOfAttributes);
    // `reason` is part of the expected error text, so a case cannot pass by being rejected for
    // some other fault. The name that runs past the end, for example, announces 0x7FFF = 32767
    // bytes and has one, and its value counterpart announces 65535 and has none.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"header only", {2, 0, 0, 0, 0, 0, 0, 1}, "shorter"},
        {"version 3", Cat({{3, 0, 0, 0, 0, 0, 0, 1}, kEnd}), "version"},
        {"no end tag", Cat({kHeader, kOp, Item(kCharset, "attributes-charset", "utf-8")}),
         "no end-of-attributes"},
        {"attribute before any group", Cat({kHeader, Item(kKeyword, "k", "v"), kEnd}),
         "outside any group"},
        {"additional value first", Cat({kHeader, kOp, Item(kKeyword, "", "v"), kEnd}),
         "without an attribute"},
        {"name runs past the end", Cat({kHeader, kOp, {kKeyword, 0x7F, 0xFF, 'a'}}),
         "truncated attribute"},
        {"value runs past the end", Cat({kHeader, kOp, {kKeyword, 0, 1, 'a', 0xFF, 0xFF}}),
         "truncated attribute"},
        {"end of collection outside one", Cat({kHeader, kOp, Item(kEndCollection, "", ""), kEnd}),
         "outside a collection"},
        {"member name outside a collection",
         Cat({kHeader, kOp, Item(kMemberAttrName, "", "x"), kEnd}), "outside a collection"},
        {"collection never ended", Cat({kHeader, kOp, Item(kBegCollection, "c", "")}),
         "collection not ended"},
        {"group inside a collection",
         Cat({kHeader, kOp, Item(kBegCollection, "c", ""), kPrinter, kEnd}), "group delimiter"},
        {"reserved delimiter", Cat({kHeader, {0x00}, kEnd}), "reserved"},
        {"collections nested too deep", deep, "too deep"},
        {"too many values", manyValues, "too many values"},
    };
    for (const Case& c : cases) {
        Message m;
        std::string error;
        EXPECT_FALSE(ParseMessage(c.bytes.data(), c.bytes.size(), &m, &error)) << c.what;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.what << ": " << error;
    }
}

TEST(IppMessage, EncodingRefusesWhatTheFormatCannotHold) {
    Message m;
    // An attribute is written through its values, so one without values has no form in the
    // encoding.
    m.groups.push_back(Group{kOperationGroup, {Attribute{"empty", {}}}});
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(EncodeMessage(m, &bytes));
    // The length field has 16 bits, so a value can hold at most 65535 bytes; 70000 must be refused
    // and not cut to its low bits.
    m.groups[0].attributes[0].values.push_back(Value::Text(kText, std::string(70000, 'x')));
    EXPECT_FALSE(EncodeMessage(m, &bytes));
    // The same slot is replaced each time, so only this value differs. A lone begin tag would open
    // a collection that nothing ends.
    m.groups[0].attributes[0].values[0] = Value::Text(kBegCollection, "");
    EXPECT_FALSE(EncodeMessage(m, &bytes));
    // The same message with a plain value is accepted, which shows that the refusals above came
    // from the values and not from the rest of it.
    m.groups[0].attributes[0].values[0] = Value::Text(kText, "fits");
    EXPECT_TRUE(EncodeMessage(m, &bytes));
}

TEST(PrinterUri, SplitsIppUrisForHttp) {
    // Without a port an ipp URI gets 631, and without a path it gets /ipp/print. An IPv6 host
    // loses its brackets, as they only keep its colons apart from the port. Ports must be whole
    // numbers from 1 to 65535, so 0, 70000, "12a" and an empty port are refused, as are a missing
    // host, an unclosed bracket, a user name and the socket scheme.
    struct Case {
        const char* uri;
        bool ok;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"ipp://127.0.0.1:8631/ipp/print", true, "127.0.0.1", 8631, "/ipp/print"},
        {"ipp://printer.local/printers/q", true, "printer.local", 631, "/printers/q"},
        {"ipp://10.0.0.5", true, "10.0.0.5", 631, "/ipp/print"},
        {"ipp://[::1]:631/ipp", true, "::1", 631, "/ipp"},
        {"http://h:80/x", true, "h", 80, "/x"},
        {"ipp://h:0/x", false, "", 0, ""},
        {"ipp://h:70000/x", false, "", 0, ""},
        {"ipp://h:/x", false, "", 0, ""},
        {"ipp://h:12a/x", false, "", 0, ""},
        {"ipp:///x", false, "", 0, ""},
        {"ipp://[::1/x", false, "", 0, ""},
        {"ipp://user@h/x", false, "", 0, ""},
        {"socket://h:9100", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        PrinterUri u;
        std::string error;
        ASSERT_EQ(c.ok, PrinterUri::Parse(c.uri, &u, &error)) << c.uri << " " << error;
        // In the refused cases the host, port and path are only fillers and are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(c.host, u.host) << c.uri;
        EXPECT_EQ(c.port, u.port) << c.uri;
        EXPECT_EQ(c.path, u.path) << c.uri;
    }
}

}  // namespace
}  // namespace zirovu::ipp
