#pragma once

#include "KorvoPch.h"

// The values the user chose for each web wallpaper's own properties, kept in one JSON file
// ({"wallpapers": {id: {"values": {...}}}}) beside the wallpapers. Message thread.
namespace WallpaperPropertyValues
{
// wallpapersRoot()/"wallpaper_properties.json".
juce::File valuesFile();

// key -> def for every item of the schema's groups (or its top-level items when it has no
// groups); items without a key or default, and "string" items, add nothing.
juce::var schemaDefaults (const juce::var& schema);

// The wallpaper id: the schema's "id", else derived from the page's address (its last folder,
// skipping a "dist" folder; a web address without a path gives its domain). Empty: unusable.
juce::String wallpaperIdFor (const juce::var& schema, const juce::String& webUrl);

// The defaults with the saved values of that wallpaper over them.
juce::var mergeSavedValues (const juce::File& file, const juce::String& id, const juce::var& defaults);

// Stores the values under the id, keeping every other member of the file. A file that is there
// but damaged is set aside first; one that could not be read is left alone and nothing is
// written (false): the other wallpapers' values must not be lost.
bool saveWallpaperPropertiesEntry (const juce::File& file, const juce::String& id, const juce::var& values);
} // namespace WallpaperPropertyValues
