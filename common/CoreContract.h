// The names and codes that the library and the core service must agree on:
// the core's receivers, its named kernel objects, the "not ready yet" result
// of an initialise answer, the forms of external port names the resolver
// understands, and the command-line words with which the library starts the
// core's executable. Both sides take them from here and nowhere else.
//
// Thread safety: constants only.
#pragma once

#include <cstdint>

namespace zirovu::contract {

// Receivers of the core service.
constexpr char kCoreServiceReceiver[] = "CoreService";  // MSG_INITIALIZE, MSG_RELEASE
constexpr char kResolverReceiver[] = "Resolver";        // MSG_RESOLVE_PRINTER
constexpr char kTrapModuleReceiver[] = "TCM";           // MSG_SET_TRAP_PORT, MSG_GET_TRAP_PORT
// A provider receiver name fits the 16-byte name fields of the packets.
constexpr uint32_t kMaxProviderReceiverLength = 15;

// Named objects of the core service (prefixes by the namespace rule of
// AddNamePrefix: mode 1 for the mutexes, mode 2 for the local-session event).
constexpr char kActivityMutex[] = "VarnoBidirectionalService_ActivityMutex";
constexpr char kLocalSessionEvent[] = "VarnoBidirectionalService_LocalSessionEvent";
constexpr char kBootableMutex[] = "VarnoBidirectionalService_BootableMutex";
// Signalled while the core runs as a Windows service; "Global\" in front on
// systems with sessions.
constexpr char kServiceModeEvent[] = "Event_ToCheckServiceMode";

// Result of an initialise answer while the core service is still booting.
constexpr uint32_t kNotReadyYet = 0xF0010004u;

// External port names sent to the resolver for name types 1 and 2:
//   "\\\WITH_UFNAME\<count>:<converted name>\<Windows printer name>"
//   "\\\IPX_NAME\<name>"
constexpr char kWithUfNamePrefix[] = "\\\\\\WITH_UFNAME\\";
constexpr char kIpxNamePrefix[] = "\\\\\\IPX_NAME\\";

// "<Path> /NonService /PID <pid>": how the library starts the executable.
constexpr char kNonServiceSwitch[] = "/NonService";
constexpr char kPidSwitch[] = "/PID";

}  // namespace zirovu::contract
