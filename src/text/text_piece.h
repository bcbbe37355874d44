#pragma once

#include <QByteArray>

#include <memory>

// A piece of a text as a store holds it: its own bytes, or a view (QByteArray::fromRawData) of
// memory that keeper keeps alive, as the blocks a file is read into. Pieces move between the
// text and its history as they are, so that a rewrite of a big text copies none of it.
struct TextPiece {
    QByteArray bytes;
    qint64 breaks = 0; // line breaks whose last byte lies in this piece
    std::shared_ptr<const void> keeper;
};
