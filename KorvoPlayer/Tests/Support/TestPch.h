#pragma once

// Precompiled once for the unoptimised test code: the framework, the test libraries and the
// player headers most test files include, so that each batch of tests parses only its own.
#include "KorvoPch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestUtil.h"

#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SharedSettings.h"
