// The IPP backend over TLS (ipps://) against ippeveprinter of the fixture
// "ipp_peers", which answers TLS on its port with a self-signed certificate
// for "localhost" that it makes itself: with the checks as Windows makes
// them the certificate is refused with a clear reason; an entry that names
// that certificate (its SHA-1 thumbprint, as openssl reads it on the Linux
// side) or turns the checks off reaches the printer, and says so.
#include <gtest/gtest.h>

#include <cctype>

#include "IppBackendFixture.h"

namespace zirovu::ipp::test {
namespace {

using core::BackendResult;

class IppOverTls : public PeersTest {
  protected:
    // "ipps://localhost:<port>/ipp/print" of ippeveprinter.
    static std::string SecureUri() {
        const std::string plain = IppPeers::IppeveUri();  // ipp://127.0.0.1:<port>/...
        const size_t colon = plain.find(':', 6);
        return "ipps://localhost" + plain.substr(colon);
    }
    static std::string Port() {
        const std::string plain = IppPeers::IppeveUri();
        const size_t colon = plain.find(':', 6), slash = plain.find('/', colon);
        return plain.substr(colon + 1, slash - colon - 1);
    }
    // The server certificate's SHA-1 thumbprint as openssl reads it:
    // 40 upper-case hex digits.
    static std::string OpensslThumbprint() {
        std::string out;
        IppPeers::RunLinux("echo | openssl s_client -connect 127.0.0.1:" + Port() +
                               " -servername localhost 2>/dev/null | openssl x509 -noout "
                               "-fingerprint -sha1",
                           &out);
        std::string hex;
        const size_t eq = out.find('=');
        if (eq == std::string::npos) return "";
        for (char c : out.substr(eq + 1))
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    }
    struct Outcome {
        BackendResult result;
        std::string text;
        std::string describe;
    };
    static Outcome DeviceId(const std::map<std::string, std::string>& options) {
        auto backend = MakeBackend(SecureUri(), options);
        EXPECT_TRUE(backend);
        if (!backend) return {BackendResult::kStopped, "", ""};
        RecordingEvents events;
        backend->Start(&events);
        Completion c;
        backend->GetDeviceId(4000, c.Callback());
        EXPECT_TRUE(c.Wait(8000));
        Outcome o{c.Result(), c.Text(), backend->Describe()};
        backend->Stop();
        return o;
    }
};

TEST_F(IppOverTls, TheCertificateIsCheckedAndAnEntryMayTrustItOrTurnTheChecksOff) {
    const std::string expected = IppPeers::IpptoolValue(IppPeers::IppeveUri(), "printer-device-id");
    ASSERT_FALSE(expected.empty());
    const std::string thumbprint = OpensslThumbprint();
    ASSERT_EQ(40u, thumbprint.size()) << thumbprint;
    std::string colons;  // "3A:D3:..." as openssl and Windows show it
    for (size_t i = 0; i < thumbprint.size(); i += 2)
        colons += (i ? ":" : "") + thumbprint.substr(i, 2);
    std::string other = thumbprint;
    other[0] = other[0] == '0' ? '1' : '0';

    // Self-signed: refused as Windows refuses it.
    Outcome o = DeviceId({});
    EXPECT_EQ(BackendResult::kUnreachable, o.result);
    EXPECT_NE(std::string::npos, o.describe.find("TLS: the printer's certificate")) << o.describe;
    // That certificate named by the entry (any case, with colons).
    for (const std::string& named : {thumbprint, colons}) {
        o = DeviceId({{"tlsCertificate", named}});
        EXPECT_EQ(BackendResult::kOk, o.result) << named << ": " << o.describe;
        EXPECT_EQ(expected, o.text);
        EXPECT_NE(std::string::npos, o.describe.find("TLS trusting certificate " + thumbprint))
            << o.describe;
    }
    // Another certificate named: refused, and the reason names both.
    o = DeviceId({{"tlsCertificate", other}});
    EXPECT_EQ(BackendResult::kUnreachable, o.result);
    EXPECT_NE(std::string::npos, o.describe.find(thumbprint + " is not the trusted " + other))
        << o.describe;
    // Checks off: it works, and the backend says the checks are off.
    o = DeviceId({{"tlsVerify", "false"}});
    EXPECT_EQ(BackendResult::kOk, o.result) << o.describe;
    EXPECT_EQ(expected, o.text);
    EXPECT_NE(std::string::npos, o.describe.find("certificate checks OFF")) << o.describe;
}

TEST(IppOverTlsSettings, TlsOptionsThatMakeNoSenseAreRefused) {
    core::BackendFactory factory;
    RegisterIppBackend(factory);
    const std::pair<const char*, std::map<std::string, std::string>> cases[] = {
        {"ipps://printer/ipp/print", {{"tlsCertificate", "not-a-thumbprint"}}},
        {"ipps://printer/ipp/print", {{"tlsCertificate", std::string(39, 'A')}}},
        {"ipp://printer/ipp/print", {{"tlsVerify", "false"}}},  // no TLS to check
    };
    for (const auto& [uri, options] : cases) {
        core::BackendSettings s;
        s.uri = uri;
        s.options = options;
        std::string error;
        EXPECT_EQ(nullptr, factory.Create(s, &error)) << uri;
        EXPECT_FALSE(error.empty());
    }
    core::BackendSettings s;
    s.uri = "ipps://printer/ipp/print";
    std::string error;
    auto b = factory.Create(s, &error);
    ASSERT_TRUE(b) << error;
    EXPECT_NE(std::string::npos, b->Describe().find("ipps://printer/ipp/print, TLS"));
}

}  // namespace
}  // namespace zirovu::ipp::test
