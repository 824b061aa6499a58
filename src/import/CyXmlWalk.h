#pragma once

#include <QXmlStreamReader>

namespace cyt {

// Reads every token below the current element up to its end tag, calling visit on each start
// element; visit returns true when it read that element to its end itself (readElementText, a
// nested walk), false to look inside it.
template <typename Visitor> void walkDescendants(QXmlStreamReader& reader, Visitor visit)
{
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (visit(reader))
                --depth;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
}

} // namespace cyt
