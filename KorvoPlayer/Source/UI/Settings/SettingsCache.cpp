#include "UI/SettingsPanel.h"

int SettingsPanel::addCacheRows (int y, int w)
{
    return y;
}
