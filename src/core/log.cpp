/*
 * Routes log lines either to a callback installed at run time or, when none is set, to a formatted
 * line on standard output or standard error. It also reduces a compiler-generated function
 * signature to its qualified name. The callback and its context live in one function-local static
 * slot shared by set_log_callback and log_message. operator_token_end lets the signature parser
 * step over operator names, whose parentheses and angle brackets would otherwise read as parameter
 * lists or template brackets.
 */
#include "core/log.hpp"

#include <iostream>

namespace corvane::core::log {

namespace {

log_sink& sink() {
    static log_sink slot;
    return slot;
}

std::string_view file_name(std::string_view path) {
    // Both separators count: for a/b\c.cpp the result is c.cpp.
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// At an "operator" keyword of a function name: the end of the operator's own token
// ("operator()", "operator<<", "operator bool"), where its parameter list begins.
// npos when k does not start such a keyword.
std::size_t operator_token_end(std::string_view pretty, std::size_t k) {
    constexpr std::string_view KEYWORD = "operator";
    const auto is_name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    // A keyword preceded by a name character is part of a longer name, as in my_operator.
    if (pretty.substr(k, KEYWORD.size()) != KEYWORD || (k > 0 && is_name_char(pretty[k - 1]))) {
        return std::string_view::npos;
    }
    std::size_t j = k + KEYWORD.size();
    if (j < pretty.size() && is_name_char(pretty[j])) {
        return std::string_view::npos;  // a name such as "operator_count"
    }
    // operator() keeps its own parentheses, so the parameter list starts after them.
    if (pretty.substr(j, 2) == "()") {
        return j + 2;
    }
    if (j < pretty.size() && pretty[j] == ' ') {
        // Conversion, new or delete: the type runs to the parameter list.
        int angle = 0;
        // Angle depth lets a conversion type such as std::vector<int> run through its brackets up
        // to the parameter list.
        for (; j < pretty.size(); ++j) {
            if (pretty[j] == '<') ++angle;
            else if (pretty[j] == '>') --angle;
            else if (pretty[j] == '(' && angle <= 0) break;
        }
        return j;
    }
    // Symbol operators: the token is the run of punctuation, e.g. << in operator<<(int), ending at
    // the parameter list.
    while (j < pretty.size() && pretty[j] != '(' && !is_name_char(pretty[j]) && pretty[j] != ' ') {
        ++j;
    }
    return j;
}

}  // namespace

void set_log_callback(log_callback callback, void* context) {
    auto& slot = sink();
    // context is handed back unchanged on every callback call.
    slot.context = context;
    slot.callback = std::move(callback);
}

std::string format_fallback_line(severity level, const std::string& file, const std::string& function,
                                 std::size_t line, const std::string& message) {
    const auto name = file_name(file);
    const auto number = static_cast<std::uint64_t>(line);
    switch (level) {
        case severity::trace: return fmt::format("TRACE {}:{} :: {}\n", name, number, message);
        case severity::debug: return fmt::format("DEBUG {}:{} ({}) :: {}\n", name, number, function, message);
        case severity::info: return fmt::format("INFO {}:{} :: {}\n", name, number, message);
        case severity::warning: return fmt::format("WARNING {}:{} :: {}\n", name, number, message);
        // Error and fatal lines put the function right after the file name and the line number
        // after "at:".
        case severity::error: return fmt::format("ERROR {}:{} at: {} :: {}\n", name, function, number, message);
        default: return fmt::format("FATAL {}:{} at: {} :: {}\n", name, function, number, message);
    }
}

void log_message(severity level, const std::string& file, const std::string& function, std::size_t line,
                 const std::string& message) {
    auto& slot = sink();
    // An installed callback replaces the built-in output entirely.
    if (slot.callback) {
        slot.callback(level, file, function, line, message, slot.context);
        return;
    }
    const auto text = format_fallback_line(level, file, function, line, message);
    const int value = static_cast<int>(level);
    // Levels whose underlying value is 0 to 2 go to standard output, all others to standard error.
    auto& stream = (value >= 0 && value <= 2) ? std::cout : std::cerr;
    stream << text;
}

std::string qualified_function_name(std::string_view pretty) {
    // GCC: "ret ns::cls::fn(args) [with T = ...]", lambdas: "ns::fn(args)::<lambda(args)>".
    std::string out;
    out.reserve(pretty.size());
    std::size_t i = 0;
    int angle = 0;
    std::size_t name_start = 0;
    // Find where the name starts: the last space at template depth 0 before the first '('.
    constexpr std::string_view ANONYMOUS = "(anonymous namespace)";
    // (anonymous namespace) is skipped whole, because its space and parentheses would otherwise be
    // taken as the name start or the parameter list.
    for (std::size_t k = 0; k < pretty.size(); ++k) {
        if (pretty.substr(k, ANONYMOUS.size()) == ANONYMOUS) {
            k += ANONYMOUS.size() - 1;
            continue;
        }
        if (const auto end = operator_token_end(pretty, k); end != std::string_view::npos) {
            k = end - 1;
            continue;
        }
        const char c = pretty[k];
        if (c == '<') ++angle;
        else if (c == '>') --angle;
        else if (c == '(' && angle == 0) break;
        else if (c == ' ' && angle == 0) name_start = k + 1;
    }
    // Example: for void ns::cls::fn(int) [with T = int], name_start lands after void, and the copy
    // below yields ns::cls::fn.
    i = name_start;
    // Copy name parts, dropping parameter lists and the trailing "[with ...]".
    angle = 0;
    while (i < pretty.size()) {
        const char c = pretty[i];
        if (pretty.substr(i, ANONYMOUS.size()) == ANONYMOUS) {
            out += ANONYMOUS;
            i += ANONYMOUS.size();
            continue;
        }
        // Operator names are copied whole, so cls::operator()(int) gives cls::operator() instead
        // of losing its own parentheses.
        if (const auto end = operator_token_end(pretty, i); end != std::string_view::npos) {
            out += pretty.substr(i, end - i);
            i = end;
            continue;
        }
        // Parameter lists, nested ones included, are dropped; for ns::fn(args)::<lambda(args)>
        // this leaves ns::fn:: before the lambda.
        if (c == '(') {
            int depth = 0;
            for (; i < pretty.size(); ++i) {
                if (pretty[i] == '(') ++depth;
                else if (pretty[i] == ')' && --depth == 0) break;
            }
            ++i;
            continue;
        }
        if (c == ' ' && angle == 0) break;  // " const", " [with ...]"
        // A lambda's whole angle group becomes <lambda>, so that example ends as ns::fn::<lambda>.
        if (c == '<' && pretty.substr(i, 8) == "<lambda(") {
            out += "<lambda>";
            int depth = 0;
            for (; i < pretty.size(); ++i) {
                if (pretty[i] == '<') ++depth;
                else if (pretty[i] == '>' && --depth == 0) break;
            }
            ++i;
            continue;
        }
        if (c == '<') ++angle;
        else if (c == '>') --angle;
        out += c;
        ++i;
    }
    return out;
}

}  // namespace corvane::core::log
