#include "AktualneLines.h"

void AktualneLines::text(const VehicleTable& table, std::string& text) {
    static const std::string title = aktualne::AktualneTitleLine();
    text.clear();
    text += title;
    const std::vector<VehicleRow>& rows = table.rows();
    m_next.clear();
    m_next.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint64_t version = table.version(i);
        // The node moves from the last save's lines to this one's: nothing is copied or allocated.
        auto line = m_lines.extract(version);
        if (line.empty()) {
            const auto made = m_next.emplace(version, aktualne::AktualneRowLine(rows[i])).first;
            text += made->second;
        } else {
            text += line.mapped();
            m_next.insert(std::move(line));
        }
    }
    // What is left belongs to rows changed or gone.
    m_lines.swap(m_next);
}
