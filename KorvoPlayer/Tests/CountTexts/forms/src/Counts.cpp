// Counts through the helpers: every language file with more forms must hold all of theirs.
void counts (Label& a, Label& b, Label& c, int n)
{
    a.setText (StringUtil::formatCount (n, " play", " plays"), {});
    b.setText (juce::String (n) + " " + StringUtil::countLabel ((juce::int64) n, "Song", "Songs"), {});
    c.setText (StringUtil::formatTrackCount (n), {});
}
