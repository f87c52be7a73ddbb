// A backend made through the factory as the core makes it, with recording
// events, for the tests against real servers and hostile peers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "BackendProbe.h"
#include "IppPeers.h"
#include "core/backend/BackendFactory.h"
#include "core/backends/ipp/IppBackend.h"

namespace zirovu::ipp::test {

inline std::unique_ptr<core::PrinterBackend> MakeBackend(
    const std::string& uri, const std::map<std::string, std::string>& options = {}) {
    core::BackendFactory factory;
    RegisterIppBackend(factory);
    core::BackendSettings settings;
    settings.uri = uri;
    settings.options = options;
    std::string error;
    auto backend = factory.Create(settings, &error);
    EXPECT_NE(nullptr, backend) << error;
    return backend;
}

class PeersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!IppPeers::Available(&why)) GTEST_FAIL() << why;
    }
};

}  // namespace zirovu::ipp::test
