#pragma once

// Precompiled once for the unoptimised test code: the framework, the test libraries and the
// player headers most test files include, so that each batch of tests parses only its own.
#include "KorvoPch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestUtil.h"

#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Platform/NotificationManager.h"
#include "UI/MainComponent.h"
#include "UI/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/PlaybackEngine.h"
#include "Utils/SharedSettings.h"
