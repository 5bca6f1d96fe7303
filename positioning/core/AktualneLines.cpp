#include "AktualneLines.h"

std::string AktualneLines::text(const VehicleTable& table) {
    static const std::string title = aktualne::AktualneTitleLine();
    std::string text;
    text.reserve(title.size() + m_bytes + m_bytes / 16);
    text += title;
    const std::vector<VehicleRow>& rows = table.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Line& line = m_lines[rows[i].NAZWA];
        if (line.version != table.version(i) || line.text.empty()) {
            line.text = aktualne::AktualneRowLine(rows[i]);
            line.version = table.version(i);
        }
        text += line.text;
    }
    m_bytes = text.size() - title.size();
    // Lines of rows gone from the table go once they are as many as the rows.
    if (m_lines.size() > 2 * rows.size() + 64) {
        std::unordered_map<std::string, Line> kept;
        kept.reserve(rows.size());
        for (const VehicleRow& row : rows)
            kept.emplace(row.NAZWA, std::move(m_lines[row.NAZWA]));
        m_lines.swap(kept);
    }
    return text;
}
