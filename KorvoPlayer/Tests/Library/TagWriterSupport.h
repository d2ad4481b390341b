#pragma once

// Shared pieces of the tag writer tests: the edited record with every field set, and small
// helpers to look into written images.

#include "Library/TagWriterFormats.h"
#include "Library/TagByteReader.h"
#include "TagFixtures.h"

#include <cstring>
#include <string>

namespace tagwritertest
{
using Tags = AudioMetadataWriter::EditableTags;
using ByteVec = std::vector<juce::uint8>;

// Twenty fields of non-Latin text, each with an emoji, all distinct so a search finds one field.
inline Tags fullTags()
{
    auto u = [] (const char* s) { return juce::String::fromUTF8 (s); };
    Tags t;
    t.title = u ("Заголовок 标题 🎵");
    t.artist = u ("Артист アーティスト 🎤");
    t.album = u ("Альбом 專輯 💿");
    t.genre = u ("Жанр 장르 🎶");
    t.year = "2024";
    t.trackNumber = "3/12";
    t.discNumber = "1/2";
    t.composer = u ("Композитор 作曲 🎼");
    t.conductor = u ("Дирижёр 指揮 🎻");
    t.lyricist = u ("Поэт 作詞 ✍️");
    t.remixer = u ("Ремикс リミックス 🔁");
    t.subtitle = u ("Подзаголовок 副題 📝");
    t.copyright = u ("Права 著作権 ©️");
    t.publisher = u ("Издатель 出版 🏷️");
    t.bpm = "128";
    t.musicalKey = "F#m";
    t.mood = u ("Настроение 気分 😊");
    t.grouping = u ("Группа 分組 📁");
    t.isrc = "USRC17607839";
    t.language = u ("рус 日本語 🌐");
    return t;
}

// Every text field of the record, in table order.
inline std::vector<juce::String> fieldValues (const Tags& t)
{
    std::vector<juce::String> v;
    for (const auto& row : tagwriter::fieldTable())
        v.push_back (t.*(row.field));
    return v;
}

inline ByteVec toVec (const Bytes& b) { return b.v; }

inline std::string asString (const ByteVec& v) { return std::string (v.begin(), v.end()); }

inline bool contains (const ByteVec& hay, const std::string& needle)
{
    return asString (hay).find (needle) != std::string::npos;
}

inline size_t count (const ByteVec& hay, const std::string& needle)
{
    const auto s = asString (hay);
    size_t n = 0;
    for (auto pos = s.find (needle); pos != std::string::npos; pos = s.find (needle, pos + 1))
        ++n;
    return n;
}

// A small valid PNG cover.
inline juce::MemoryBlock pngCover (int w = 8, int h = 6)
{
    juce::Image img (juce::Image::RGB, w, h, true);
    img.clear (img.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (img, out);
    return out.getMemoryBlock();
}

inline void setCover (Tags& t, int w = 8, int h = 6)
{
    t.hasNewCover = true;
    t.coverData = pngCover (w, h);
    t.coverMimeType = "image/png";
    t.coverWidth = w;
    t.coverHeight = h;
}
} // namespace tagwritertest
