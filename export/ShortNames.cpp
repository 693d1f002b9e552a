#include "export/ShortNames.h"

#include <algorithm>

#include <QString>

#include "export/SpreadsheetCells.h"

namespace {
bool SameName(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}
}  // namespace

std::vector<std::string> UniqueShortNames(const std::vector<std::string>& names, size_t maxBytes) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& given : names) {
        std::string name = CutToBytes(given, maxBytes, false);
        for (;;) {
            const bool taken =
                std::any_of(out.begin(), out.end(), [&](const std::string& earlier) { return SameName(earlier, name); });
            if (!taken) break;
            size_t digits = name.size();
            while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
            const std::string tail = name.substr(digits);
            unsigned long long n = 0;
            if (!tail.empty() && tail.size() < 19) n = std::stoull(tail);
            const std::string number = std::to_string(n + 1);
            name = CutToBytes(name.substr(0, digits), maxBytes - std::min(number.size(), maxBytes), false) + number;
        }
        out.push_back(name);
    }
    return out;
}
