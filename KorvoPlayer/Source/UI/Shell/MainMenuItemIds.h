#pragma once

// Ids of the menu bar's items that carry their own action rather than a command of the command
// table. The tools menu, which ToolsManager fills, numbers its items from here without needing
// the menu model.
namespace MainMenuItems
{
enum ItemIds
{
    clearRecentFilesItem = 0x4c00,
    noEffectsItem = 0x4c01,
    aiAssistantItem = 0x4c0f,
    firstToolItem = 0x4c10
};
} // namespace MainMenuItems
