// BackendFactory: makes a backend from its settings by the URI's scheme
// ("virtual", "ipp", "snmp", "socket"). Each kind of backend registers its
// maker once at start-up; the configuration loader and the resolver (for a
// printer named by its URI alone) create through it.
//
// Thread safety: Register before the core serves; Create and HasScheme may
// then be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/backend/BackendSettings.h"
#include "core/backend/PrinterBackend.h"

namespace zirovu::core {

class BackendFactory {
  public:
    // Returns the backend, or null with the reason in *error (settings that
    // do not make sense: a bad URI, an unknown option value).
    using Maker =
        std::function<std::unique_ptr<PrinterBackend>(const BackendSettings&, std::string* error)>;

    void Register(const std::string& scheme, Maker maker) { m_makers[scheme] = std::move(maker); }

    // Returns true iff a maker for the scheme of `uri` is registered.
    bool HasScheme(const std::string& uri) const { return m_makers.count(SchemeOf(uri)) != 0; }

    std::unique_ptr<PrinterBackend> Create(const BackendSettings& settings,
                                           std::string* error) const {
        auto it = m_makers.find(SchemeOf(settings.uri));
        if (it == m_makers.end()) {
            *error = "no backend for \"" + settings.uri + "\"";
            return nullptr;
        }
        return it->second(settings, error);
    }

    // "ipp" for "ipp://host/path"; "" when there is no "://".
    static std::string SchemeOf(const std::string& uri) {
        const size_t colon = uri.find("://");
        return colon == std::string::npos ? std::string() : uri.substr(0, colon);
    }

  private:
    std::map<std::string, Maker> m_makers;
};

}  // namespace zirovu::core
