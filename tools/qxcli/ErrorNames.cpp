/*
 * Translates numeric result codes into text through one constant table. ErrorName and ErrorMeaning
 * both search it through Find, and DescribeCode builds on ErrorName to produce a message even for
 * codes the table lacks. The functions keep no state, and the pointers they return refer to string
 * literals, so callers may hold them but must not free them.
 */
#include "ErrorNames.h"

#include <cstdio>

#include "zIROVU.h"

namespace qxcli {
namespace {

// The strings are not owned; each entry points to literals that last as long as the program.
struct CodeInfo {
    int code;
    const char* name;
    const char* meaning;
};

// Every code an export can return, and the transport's own codes, which
// never leave an export but show up in the library's trace.
const CodeInfo kCodes[] = {
    {QXER_OK, "QXER_OK", "success"},
    {QXER_PRINTER, "QXER_PRINTER", "printer name cannot be resolved, or the spooler write failed"},
    {QXER_BUFFER_SIZE, "QXER_BUFFER_SIZE", "buffer too small"},
    {QXER_NOT_AVAILABLE, "QXER_NOT_AVAILABLE",
     "refused by the core service or device, or not offered by the channel"},
    {QXER_HANDLE, "QXER_HANDLE", "no open channel with this handle"},
    {QXER_TIMEOUT, "QXER_TIMEOUT", "nothing arrived within the time-out"},
    {QXER_NO_DATA, "QXER_NO_DATA", "wait cancelled, or nothing queued"},
    {QXER_NOT_INITIALIZED, "QXER_NOT_INITIALIZED",
     "not initialised, or the core service cannot be reached"},
    {QXER_COMMAND, "QXER_COMMAND", "unknown option command"},
    {QXER_PARAMETER, "QXER_PARAMETER", "invalid argument"},
    {QXER_COMMUNICATION, "QXER_COMMUNICATION", "request to the core service failed"},
    {QXER_SERVICE_STOPPED, "QXER_SERVICE_STOPPED", "the core service is a stopped Windows service"},
    {QXER_OTHER_SESSION, "QXER_OTHER_SESSION",
     "the core service runs only in another terminal session"},
    {QXER_NO_TRAP_DATA, "QXER_NO_TRAP_DATA", "no trap data of that type is queued"},
    {QXER_TCM_10, "QXER_TCM_10", "trap module status 0x0FF20010"},
    {QXER_TRAP_NOT_REGISTERED, "QXER_TRAP_NOT_REGISTERED",
     "trap type not registered on the channel"},
    {QXER_TCM_01, "QXER_TCM_01", "trap module status 0xFF200001"},
    {QXER_TCM_02, "QXER_TCM_02", "trap module status 0xFF200002"},
    {QXER_TCM_06, "QXER_TCM_06", "trap module status 0xFF200006"},
    {QXER_TCM_09, "QXER_TCM_09", "trap module status 0xFF200009"},
    {-91, "QXER_REQUEST_ABORTED", "request abandoned while the requester closed"},
    {-92, "QXER_NO_RECEIVER", "the target receiver does not exist"},
    {-93, "QXER_TOO_LARGE", "message larger than the target's mailbox"},
    {-94, "QXER_NO_ANSWER", "no answer within the request's time-out"},
    {-95, "QXER_NAME_TOO_LONG", "receiver name longer than 31 characters"},
    {-96, "QXER_NAME_IN_USE", "a receiver of this name already exists"},
    {-98, "QXER_SYSTEM", "a kernel object or thread could not be made or opened"},
    {-99, "QXER_MEMORY", "out of memory"},
    {-100, "QXER_DELIVERY", "delivery failed"},
};

// A linear search that returns the first match, so a second entry with the same code would be
// unreachable. Order has no other effect.
const CodeInfo* Find(int code) {
    for (const CodeInfo& info : kCodes) {
        if (info.code == code) return &info;
    }
    return nullptr;
}

}  // namespace

// The null result for an unknown code must be tested before printing; DescribeCode uses it to
// choose its second form.
const char* ErrorName(int code) {
    const CodeInfo* info = Find(code);
    return info != nullptr ? info->name : nullptr;
}

// Unlike ErrorName this gives an empty string for an unknown code, so the result can be printed
// without a test.
const char* ErrorMeaning(int code) {
    const CodeInfo* info = Find(code);
    return info != nullptr ? info->meaning : "";
}

std::string DescribeCode(int code) {
    // Ample for both forms: the longest name has 24 characters, and a 32-bit number with its sign
    // needs at most 11.
    char text[96];
    const char* name = ErrorName(code);
    if (name != nullptr) {
        std::snprintf(text, sizeof text, "%s (%d)", name, code);
    } else {
        // Going through unsigned int first keeps the hexadecimal form at 32 bits where long is
        // wider. The value -200 thus becomes 0xFFFFFF38 rather than a sign-extended 16-digit
        // number.
        std::snprintf(text, sizeof text, "code %d (0x%08lX)", code,
                      static_cast<unsigned long>(static_cast<unsigned int>(code)));
    }
    // The return value is a std::string built from the local buffer, so nothing points into it
    // afterwards.
    return text;
}

}  // namespace qxcli
