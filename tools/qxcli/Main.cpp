// qxcli: talks to printers through zIROVU.dll, one subcommand per call.
//
//   qxcli [--type port|printer|ipx] [--verbose] <command> [arguments] [options]
//   qxcli --help | -h | --version
//
// Exit status: 0 success, 1 a library call failed (its code is printed by
// name) for a reason the core cannot name, 2 the command line is wrong; a
// failed call whose printer the core knows more about: 3 no printer has the
// name, 4 unreachable, 5 no answer in time, 6 a URI of an unknown scheme.
#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"
#include "Session.h"
#include "zIROVU.h"

using namespace qxcli;

namespace {

// "<lead><first form>", further forms below it under the first.
void PrintSynopsis(FILE* out, const std::string& lead, const char* synopsis) {
    // The synopsis separates its forms with '\n'. Each of these becomes a newline plus as many
    // spaces as lead is long, so that the later forms line up under the first.
    std::string forms = synopsis;
    std::string indent = "\n" + std::string(lead.size(), ' ');
    for (size_t at = forms.find('\n'); at != std::string::npos; at = forms.find('\n', at + 1)) {
        forms.replace(at, 1, indent);
        // Moves at to the last inserted space, so the search resumes behind the insertion. With an
        // 11-character lead, indent is 12 long and a newline at 20 moves at to 31; without this
        // step the newline just inserted would be found again, forever.
        at += indent.size() - 1;
    }
    std::fprintf(out, "%s%s\n", lead.c_str(), forms.c_str());
}

void PrintUsage(FILE* out) {
    std::fputs(
        "qxcli - talk to printers through zIROVU.dll\n"
        "\n"
        "usage: qxcli [--type port|printer|ipx] [--verbose] <command> [arguments] [options]\n"
        "\n"
        "commands:\n",
        out);
    for (const CommandInfo* c = CommandTable(); c->name != nullptr; ++c) {
        char lead[16];
        std::snprintf(lead, sizeof lead, "  %-9s", c->name);
        PrintSynopsis(out, lead, c->synopsis);
    }
    std::fputs(
        "\n"
        "options of every command:\n"
        "  --type t   how <printer> is given: port (0), printer (1, the default:\n"
        "             a Windows printer name) or ipx (2)\n"
        "  --verbose  show every library call as it returns, with its result\n"
        "  --json     print each result as one JSON object on a line (failures too:\n"
        "             {\"call\", \"result\", \"error\", \"meaning\", \"exit\", \"core\"})\n"
        "  --help     this text (also -h); \"qxcli <command> --help\" explains one command\n"
        "  --version  the version of qxcli and zIROVU.dll's package\n"
        "\n"
        "exit status: 0 success, 1 a call failed (its QXER_ code is printed),\n"
        "             2 the command line is wrong; when a call failed, the running core is\n"
        "             asked about the printer and says why (\"qxcli: the core: ...\"):\n"
        "             3 no printer has that name, 4 the printer is unreachable (refused,\n"
        "             no route), 5 it gave no answer in time, 6 the name is a URI of a\n"
        "             scheme no backend serves; 1 when the core knows nothing more or\n"
        "             cannot be asked (a service's control pipe is its own account's only)\n",
        out);
}

void PrintCommandHelp(const CommandInfo& c) {
    PrintSynopsis(stdout, std::string("usage: qxcli ") + c.name + " ", c.synopsis);
    std::printf("\n%s", c.help);
    std::printf("  --type t       port, printer (default) or ipx: how <printer> is given\n");
    std::printf("  --verbose      show every library call as it returns, with its result\n");
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long nameType = QXNAME_PRINTER;
    // --json may stand before the command or among its options.
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--json") != 0) continue;
        SetJson(true);
        for (int m = k; m + 1 < argc; ++m) argv[m] = argv[m + 1];
        --argc;
        --k;
    }
    int i = 1;
    // Options before the command: --type, --verbose, --help (-h) and --version.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return kExitOk;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("qxcli %s\n", ZIROVU_VERSION_STRING);
            return kExitOk;
        }
        if (std::strcmp(argv[i], "--verbose") == 0) {
            SetVerbose(true);
            continue;
        }
        if (std::strcmp(argv[i], "--type") == 0 || std::strncmp(argv[i], "--type=", 7) == 0) {
            const char* value = argv[i][6] == '=' ? argv[i] + 7 : nullptr;
            if (value == nullptr) {
                if (i + 1 >= argc) return UsageError("--type needs a value");
                value = argv[++i];
            }
            if (!ParseNameType(value, &nameType)) {
                return UsageError(std::string("unknown name type: ") + value);
            }
            continue;
        }
        PrintUsage(stderr);
        return UsageError(std::string("unknown option before the command: ") + argv[i]);
    }
    if (i >= argc) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const CommandInfo* command = FindCommand(argv[i]);
    if (command == nullptr) {
        PrintUsage(stderr);
        return UsageError(std::string("unknown command: ") + argv[i]);
    }

    CommandLine args;
    std::string error;
    if (!args.Parse(argc, argv, i + 1, command->options, &error)) {
        UsageError(error);
        PrintSynopsis(stderr, std::string("usage: qxcli ") + command->name + " ",
                      command->synopsis);
        return kExitUsage;
    }
    if (args.Has("--help")) {
        PrintCommandHelp(*command);
        return kExitOk;
    }
    if (args.Has("--verbose")) SetVerbose(true);
    if (args.Has("--type") && !ParseNameType(args.Value("--type"), &nameType)) {
        return UsageError("unknown name type: " + args.Value("--type"));
    }
    size_t count = args.Positional().size();
    if (count < command->minArgs || count > command->maxArgs) {
        PrintSynopsis(stderr, std::string("usage: qxcli ") + command->name + " ",
                      command->synopsis);
        return kExitUsage;
    }
    if (std::strcmp(command->name, "printers") != 0 && count > 0) {
        const bool underSubcommand = std::strcmp(command->name, "trapport") == 0;
        if (count > (underSubcommand ? 1u : 0u))
            SetPrinterOfCommand(args.Positional()[underSubcommand ? 1 : 0]);
    }
    Context ctx{args, nameType};
    return command->run(ctx);
}
