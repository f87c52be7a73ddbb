// The values under HKLM\SOFTWARE\VARNO\zIROVU\vQXSvc by which the library
// finds the installed core service:
//   "Service"  the Windows service name (the library looks it up by exactly
//              this name, letter case included)
//   "Path"     the executable (the library starts "<Path> /NonService /PID n"
//              when "Service" names no installed service)
//   "Config"   the configuration file zirovu-core loads (read by the core
//              only; absent when none was given)
// The library reads each with a 256-byte buffer, so a value must stay below
// kMaxValueLength characters.
//
// Thread safety: every function may be called from any thread; the registry
// itself serialises concurrent writers (the last one wins).
#pragma once

#include <string>

namespace zirovu::service {

constexpr const char* kServiceKeyPath = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";
constexpr size_t kMaxValueLength = 255;

struct Registration {
    bool keyExists = false;  // the key opened (the library then counts the core installed)
    std::string service;
    std::string path;
    std::string config;
};

class ServiceRegistration {
  public:
    // Writes "Service", "Path" and, when config is not empty, "Config";
    // removes "Config" when it is empty. Creates the key as needed.
    // Returns true iff every write succeeded; otherwise *error says which.
    static bool Write(const std::string& service, const std::string& path,
                      const std::string& config, std::string* error);

    // What the key holds now; missing values are empty.
    static Registration Read();

    // Removes "Service", "Path" and "Config" iff "Service" is exactly
    // `service` (another installation's values stay), then the key itself
    // and its parents up to SOFTWARE\VARNO when nothing is left in them. *removed tells whether the
    // values were ours and went. Returns true iff nothing that should have gone is left.
    static bool Remove(const std::string& service, bool* removed, std::string* error);
};

}  // namespace zirovu::service
