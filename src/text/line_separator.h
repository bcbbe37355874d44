#pragma once

// The editor keeps several lines in one block, joined by U+2028, which decoding never produces
// (see text_model.h); the codec writes it as the document's line ending where asked to.
inline constexpr char16_t lineSeparator = 0x2028;
