#include "TrackListPageComponent.h"
#include "TrackRowCells.h"

#include "Library/CoverManager.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"

using TrackRowCells::captionFont;
using TrackRowCells::cellFont;
using TrackRowCells::titleFont;

juce::String TrackListPageComponent::rowCoverKey (const MusicFile& track)
{
    return AsyncRowCoverLoader::coverKeyOf (track);
}

void TrackListPageComponent::paintRowBackground (juce::Graphics& g, int row, int, int height, bool selected)
{
    const bool subfolder = row >= 0 && row < numVisibleSubfolderRows();
    const MusicFile* file = subfolder ? nullptr : getCachedRowData (row);
    if (! subfolder && file == nullptr)
        return;
    const bool playing = file != nullptr && playingFilePath.isNotEmpty() && file->filePath == playingFilePath;
    TrackRowCells::paintBackground (g, row, height, selected, hover.level (row), playing);
}

void TrackListPageComponent::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    const bool subfolder = row >= 0 && row < numVisibleSubfolderRows();
    const MusicFile* file = subfolder ? nullptr : getCachedRowData (row);
    if (! subfolder && file == nullptr)
        return;

    const float shift = hover.level (row) * 8.0f;
    {
        juce::Graphics::ScopedSaveState state (g);
        if (shift > 0.01f)
            g.addTransform (juce::AffineTransform::translation (shift, 0.0f));

        if (subfolder)
            paintSubfolderCell (g, subfolderRows.getReference (row), columnId, width, height);
        else
            paintTrackCell (g, *file, row, columnId, width, height);
    }

    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x1A));
    g.fillRect (0, height - 1, width, 1);
}

void TrackListPageComponent::paintSubfolderCell (juce::Graphics& g, const SubfolderRow& folder, int columnId, int width,
                                                  int height)
{
    const int textY = (height - 14) / 2;
    const juce::Rectangle<int> textBox (8, textY, width - 16, 14);
    const int thumbY = (height - 44) / 2;
    const auto dimWhite = Theme::Colours::white.withAlpha ((juce::uint8) 0xB2);

    if (columnId == 1)
    {
        g.setColour (Theme::Colours::backgroundSurface);
        g.fillRoundedRectangle (6.0f, (float) thumbY, 44.0f, 44.0f, 4.0f);
        if (folderIcon != nullptr)
            folderIcon->drawWithin (g, { 17.0f, (float) thumbY + 11.0f, 22.0f, 22.0f }, juce::RectanglePlacement::centred, 1.0f);
        const int textW = juce::jmax (0, width - 82);
        g.setColour (Theme::Colours::white);
        g.setFont (titleFont());
        g.drawText (folder.name, 60, 10, textW, 19, juce::Justification::centredLeft, true);
        g.setColour (dimWhite);
        g.setFont (captionFont());
        g.drawText (StringUtil::formatCount (folder.trackCount, " song", " songs"), 60, 30, textW, 16,
                    juce::Justification::centredLeft, true);

        juce::Path chevron;
        chevron.startNewSubPath ((float) width - 15.0f, height / 2.0f - 4.0f);
        chevron.lineTo ((float) width - 10.0f, height / 2.0f);
        chevron.lineTo ((float) width - 15.0f, height / 2.0f + 4.0f);
        g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0x8C));
        g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    else if (columnId == 2 || columnId == 3)
    {
        g.setColour (dimWhite);
        g.setFont (cellFont());
        g.drawText (columnId == 2 ? TRANS ("Folder") : folder.path, textBox, juce::Justification::centredLeft, true);
    }
}

void TrackListPageComponent::paintTrackCell (juce::Graphics& g, const MusicFile& file, int row, int columnId, int width,
                                             int height)
{
    switch (columnId)
    {
        case 1:
            TrackRowCells::paintTitleCell (g, file, TrackRowCells::rowCover (tableCoverLoader, file, row), width, height);
            break;
        case 2: TrackRowCells::paintTextCell (g, file.album, width, height, true); break;
        case 3: TrackRowCells::paintTextCell (g, file.fileName, width, height, true); break;
        case 4:
        {
            auto* icon = library.isFavorite (file.filePath) ? favouriteIcon.get() : notFavouriteIcon.get();
            if (icon != nullptr)
                icon->drawWithin (g, juce::Rectangle<int> ((width - 16) / 2, (height - 16) / 2, 16, 16).toFloat(),
                                  juce::RectanglePlacement::centred, 1.0f);
            break;
        }
        case 5: TrackRowCells::paintTextCell (g, StringUtil::formatDuration (file.duration), width, height, false); break;
        case 6: TrackRowCells::paintQualityCell (g, file, width, false); break;
        case 7: TrackRowCells::paintTextCell (g, StringUtil::formatFileSize (file.fileSize), width, height, false); break;
        default: break;
    }
}

//==================================================================================================
void TrackListPageComponent::mouseMove (const juce::MouseEvent& event)
{
    hover.pointerMoved (event);
}

void TrackListPageComponent::mouseExit (const juce::MouseEvent& event)
{
    hover.pointerLeft (event);
}
