/*
 * Maps the values of a JSON text to their lines in one pass over its characters, without building
 * a document. A stack holds one Frame per open object or array, and ChildPath of the top frame
 * names the value that starts next. LineOfPath then looks a path up in the finished map. The scan
 * checks no syntax, so the text must have parsed as JSON before.
 */
#include "core/app/JsonLines.h"

#include <vector>

namespace zirovu::core {

namespace {

struct Frame {
    bool array = false;
    size_t index = 0;
    std::string key;
    bool expectKey = false;  // objects: the next string is a member name
    std::string path;
};

std::string ChildPath(const Frame& f) {
    if (f.array) return f.path + "[" + std::to_string(f.index) + "]";
    return f.path.empty() ? f.key : f.path + "." + f.key;
}

}  // namespace

size_t LineOfOffset(const std::string& text, size_t offset) {
    size_t line = 1;
    // A newline at the offset itself is not counted, and an offset past the end gives the last
    // line.
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
    }
    return line;
}

std::map<std::string, size_t> JsonValueLines(const std::string& text) {
    std::map<std::string, size_t> lines;
    std::vector<Frame> stack;
    size_t line = 1;
    auto valueStarts = [&]() -> std::string {
        if (stack.empty()) return std::string();
        return ChildPath(stack.back());
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == ':') continue;
        if (c == ',') {
            // A comma moves on to the next child: a higher index in an array, a new member name in
            // an object.
            if (!stack.empty()) {
                if (stack.back().array)
                    ++stack.back().index;
                else
                    stack.back().expectKey = true;
            }
            continue;
        }
        if (c == '}' || c == ']') {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        if (c == '"') {
            std::string s;
            size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // Skips the backslash and keeps the character after it, so an escaped quote does
                // not end the string.
                if (text[j] == '\\' && j + 1 < text.size()) ++j;
                s += text[j];
            }
            bool isKey = !stack.empty() && !stack.back().array && stack.back().expectKey;
            if (isKey) {
                stack.back().key = s;
                stack.back().expectKey = false;
            } else {
                lines.emplace(valueStarts(), line);
            }
            // j is on the closing quote; the loop's ++i steps past it.
            i = j;
            continue;
        }
        std::string path = valueStarts();
        lines.emplace(path, line);
        if (c == '{' || c == '[') {
            Frame f;
            f.array = c == '[';
            f.expectKey = !f.array;
            // Children build on this path: inside "printers[0]" the key "name" gives
            // "printers[0].name".
            f.path = path;
            stack.push_back(f);
            continue;
        }
        // A number or literal: skip to its end.
        while (i + 1 < text.size() && text[i + 1] != ',' && text[i + 1] != '}' &&
               text[i + 1] != ']' && text[i + 1] != '\n' && text[i + 1] != ' ')
            ++i;
    }
    return lines;
}

size_t LineOfPath(const std::map<std::string, size_t>& lines, std::string path) {
    while (true) {
        auto it = lines.find(path);
        if (it != lines.end()) return it->second;
        if (path.empty()) return 1;
        // Drops the last step: "printers[0].backends[1]" becomes "printers[0].backends", then
        // "printers[0]", "printers" and at last "", so the loop ends.
        size_t cut = path.find_last_of(".[");
        path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
}

}  // namespace zirovu::core
