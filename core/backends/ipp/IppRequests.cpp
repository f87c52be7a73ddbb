/*
 * Splits a printer URI for the HTTP connection and builds the IPP request messages that go to that
 * printer. PrinterUri::Parse yields host, port and path and keeps the URI as given. Each builder
 * starts from Request, which makes groups[0], the operation group; it then appends its own
 * operation attributes there and, where a lease is set, pushes a subscription group behind it.
 * Encode turns the finished message into bytes. Nothing is kept between calls, so the caller
 * supplies request and subscription ids.
 */
#include "core/backends/ipp/IppRequests.h"

namespace zirovu::ipp {
namespace {

void Add(Group& g, const char* name, Value v) {
    g.attributes.push_back(Attribute{name, {v}});
}

// Charset, natural language and printer URI go in first and in this order, which IPP demands of a
// request; builders may only append after them. An empty userName leaves requesting-user-name out.
Message Request(uint16_t operation, const std::string& printerUri, uint32_t requestId,
                const std::string& userName) {
    Message m;
    m.versionMajor = 2;
    m.versionMinor = 0;
    m.code = operation;
    m.requestId = requestId;
    Group op{kOperationGroup, {}};
    Add(op, "attributes-charset", Value::Text(kCharset, "utf-8"));
    Add(op, "attributes-natural-language", Value::Text(kNaturalLanguage, "en"));
    Add(op, "printer-uri", Value::Text(kUri, printerUri));
    if (!userName.empty()) Add(op, "requesting-user-name", Value::Text(kName, userName));
    m.groups.push_back(std::move(op));
    return m;
}

}  // namespace

bool PrinterUri::Parse(const std::string& uri, PrinterUri* out, std::string* error) {
    *out = PrinterUri();
    out->uri = uri;
    size_t pos = 0;
    // ipp, http and ipps keep the struct's default port 631; https alone changes it. An explicit
    // port further down overrides either.
    if (uri.compare(0, 6, "ipp://") == 0) {
        pos = 6;
    } else if (uri.compare(0, 7, "http://") == 0) {
        pos = 7;
    } else if (uri.compare(0, 7, "ipps://") == 0) {
        pos = 7;
        out->secure = true;
    } else if (uri.compare(0, 8, "https://") == 0) {
        pos = 8;
        out->secure = true;
        out->port = 443;
    } else {
        *error = "not an ipp:// or ipps:// URI";
        return false;
    }
    const size_t slash = uri.find('/', pos);
    const std::string authority =
        uri.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    out->path = slash == std::string::npos ? "/ipp/print" : uri.substr(slash);
    std::string portText;
    // An IPv6 literal has colons of its own, so the port is looked for behind the bracket. In
    // "[fe80::1]:631" close is 8, the host is the 7 characters from 1, and the port text starts at
    // 10.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            *error = "unterminated IPv6 address";
            return false;
        }
        out->host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                *error = "junk after the IPv6 address";
                return false;
            }
            portText = authority.substr(close + 2);
            if (portText.empty()) portText = "x";
        }
    } else {
        const size_t colon = authority.find(':');
        out->host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
            // An empty portText means that no port was given. "host:" has a colon but no digits,
            // so "x" stands in and makes the digit loop below refuse it.
            if (portText.empty()) portText = "x";
        }
    }
    // Refusing '@' keeps user information such as "user@host" from being taken as part of the host
    // name.
    if (out->host.empty() || out->host.find_first_of("@ \t") != std::string::npos) {
        *error = "no host in the URI";
        return false;
    }
    if (!portText.empty()) {
        uint32_t port = 0;
        for (char c : portText) {
            // Testing port before the multiplication keeps it from overflowing: it reaches 65535 *
            // 10 + 9 = 655359 at most. "700000" fails here at its sixth digit; "70000" leaves the
            // loop and fails the range test below.
            if (c < '0' || c > '9' || port > 65535) {
                *error = "bad port";
                return false;
            }
            port = port * 10 + static_cast<uint32_t>(c - '0');
        }
        if (port == 0 || port > 65535) {
            *error = "bad port";
            return false;
        }
        out->port = static_cast<uint16_t>(port);
    }
    // A blank or line break would cut the path short in the HTTP request line.
    if (out->path.find_first_of(" \t\r\n") != std::string::npos) {
        *error = "blank in the path";
        return false;
    }
    return true;
}

std::vector<std::string> StatusAttributeNames() {
    return {"printer-device-id",     "printer-make-and-model", "printer-state",
            "printer-state-reasons", "printer-state-message",  "marker-names",
            "marker-levels",         "marker-low-levels",      "marker-types",
            "marker-colors"};
}

Message GetPrinterAttributes(const std::string& printerUri, uint32_t requestId,
                             const std::vector<std::string>& requested) {
    Message m = Request(kGetPrinterAttributes, printerUri, requestId, "");
    // An empty list leaves the attribute out altogether, and IPP then has the printer answer as if
    // "all" had been asked for.
    if (!requested.empty()) {
        Attribute a{"requested-attributes", {}};
        for (const std::string& name : requested) a.values.push_back(Value::Text(kKeyword, name));
        m.groups[0].attributes.push_back(std::move(a));
    }
    return m;
}

Message CreatePrinterSubscription(const std::string& printerUri, uint32_t requestId,
                                  const std::vector<std::string>& events, int32_t leaseSeconds,
                                  const std::string& userName) {
    Message m = Request(kCreatePrinterSubscriptions, printerUri, requestId, userName);
    Group sub{kSubscriptionGroup, {}};
    Add(sub, "notify-pull-method", Value::Text(kKeyword, "ippget"));
    Attribute ev{"notify-events", {}};
    for (const std::string& e : events) ev.values.push_back(Value::Text(kKeyword, e));
    // An IPP attribute needs at least one value, so an empty event list falls back to printer
    // state changes.
    if (ev.values.empty()) ev.values.push_back(Value::Text(kKeyword, "printer-state-changed"));
    sub.attributes.push_back(std::move(ev));
    Add(sub, "notify-lease-duration", Value::Integer(kInteger, leaseSeconds));
    m.groups.push_back(std::move(sub));
    return m;
}

Message GetJobs(const std::string& printerUri, uint32_t requestId, const std::string& whichJobs) {
    Message m = Request(kGetJobs, printerUri, requestId, "");
    Add(m.groups[0], "which-jobs", Value::Text(kKeyword, whichJobs));
    // Without this list a printer returns just job-uri and job-id by default, so the state, name
    // and progress must be asked for by name.
    Attribute a{"requested-attributes", {}};
    for (const char* name : {"job-id", "job-state", "job-name", "job-impressions-completed"}) {
        a.values.push_back(Value::Text(kKeyword, name));
    }
    m.groups[0].attributes.push_back(std::move(a));
    return m;
}

Message GetNotifications(const std::string& printerUri, uint32_t requestId, int32_t subscriptionId,
                         int32_t firstSequence, const std::string& userName) {
    Message m = Request(kGetNotifications, printerUri, requestId, userName);
    // This reference points into m.groups; pushing another group while it is in use could leave it
    // dangling.
    Group& op = m.groups[0];
    Add(op, "notify-subscription-ids", Value::Integer(kInteger, subscriptionId));
    // The lowest sequence number wanted: after seeing event 41, passing 42 skips what was already
    // read.
    Add(op, "notify-sequence-numbers", Value::Integer(kInteger, firstSequence));
    Add(op, "notify-wait", Value::Boolean(false));
    return m;
}

Message RenewSubscription(const std::string& printerUri, uint32_t requestId, int32_t subscriptionId,
                          int32_t leaseSeconds, const std::string& userName) {
    Message m = Request(kRenewSubscription, printerUri, requestId, userName);
    // The id names the target and so belongs to the operation group, in the singular form, unlike
    // the "-ids" list of GetNotifications. The new lease is a subscription attribute and needs its
    // own group.
    Add(m.groups[0], "notify-subscription-id", Value::Integer(kInteger, subscriptionId));
    Group sub{kSubscriptionGroup, {}};
    Add(sub, "notify-lease-duration", Value::Integer(kInteger, leaseSeconds));
    m.groups.push_back(std::move(sub));
    return m;
}

Message CancelSubscription(const std::string& printerUri, uint32_t requestId,
                           int32_t subscriptionId, const std::string& userName) {
    Message m = Request(kCancelSubscription, printerUri, requestId, userName);
    Add(m.groups[0], "notify-subscription-id", Value::Integer(kInteger, subscriptionId));
    return m;
}

std::vector<uint8_t> Encode(const Message& request) {
    std::vector<uint8_t> bytes;
    EncodeMessage(request, &bytes);
    return bytes;
}

}  // namespace zirovu::ipp
