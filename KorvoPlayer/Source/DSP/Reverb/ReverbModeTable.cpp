/*
 * Lists the reverb modes in one constant table, so that a mode can be found and built from its
 * index without naming its class. Each row pairs a name with the address of the mode's modeSpec
 * and a factory function, so reading names or specs constructs no mode. Only a call through create
 * allocates one.
 */
#include "DSP/Reverb/ReverbModeTable.h"
#include "DSP/Reverb/Galactic.h"
#include "DSP/Reverb/KCathedrals.h"
#include "DSP/Reverb/KPlates.h"
#include "DSP/Reverb/KSpaces.h"
#include "DSP/Reverb/Plates.h"
#include "DSP/Reverb/RoomsAndHalls.h"
#include "DSP/Reverb/VerbGrids.h"
#include "DSP/Reverb/Verbity.h"

namespace
{
// One instantiation per mode gives functions of identical signature, which is what lets create be
// a plain function pointer. The unique_ptr to M converts to the base on return, passing ownership
// to the caller.
template <typename M>
std::unique_ptr<ReverbMode> make()
{
    return std::make_unique<M>();
}

} // namespace

// Rows may not be reordered, since a stored index would then select another mode. A surplus row
// fails to compile, but a missing one leaves null pointers at the end. The extern declaration in
// the header gives this const array external linkage.
const ReverbModeRow reverbModeTable[kNumReverbModes] = {
    { "kWoodRoom", &kWoodRoomMode::modeSpec, &make<kWoodRoomMode> },
    { "kStation", &kStationMode::modeSpec, &make<kStationMode> },
    { "kGuitarHall2", &kGuitarHall2Mode::modeSpec, &make<kGuitarHall2Mode> },
    { "kCathedral5", &kCathedral5Mode::modeSpec, &make<kCathedral5Mode> },
    { "kAlienSpaceship", &kAlienSpaceshipMode::modeSpec, &make<kAlienSpaceshipMode> },
    { "kCathedral4", &kCathedral4Mode::modeSpec, &make<kCathedral4Mode> },
    { "kBeyond", &kBeyondMode::modeSpec, &make<kBeyondMode> },
    { "kCosmos", &kCosmosMode::modeSpec, &make<kCosmosMode> },
    { "kCathedral3", &kCathedral3Mode::modeSpec, &make<kCathedral3Mode> },
    { "kGuitarHall", &kGuitarHallMode::modeSpec, &make<kGuitarHallMode> },
    { "kCathedral2", &kCathedral2Mode::modeSpec, &make<kCathedral2Mode> },
    { "kCathedral", &kCathedralMode::modeSpec, &make<kCathedralMode> },
    { "kPlate140", &kPlate140Mode::modeSpec, &make<kPlate140Mode> },
    { "kPlate240", &kPlate240Mode::modeSpec, &make<kPlate240Mode> },
    { "kPlateD", &kPlateDMode::modeSpec, &make<kPlateDMode> },
    { "kPlateB", &kPlateBMode::modeSpec, &make<kPlateBMode> },
    { "kPlateA", &kPlateAMode::modeSpec, &make<kPlateAMode> },
    { "kPlateC", &kPlateCMode::modeSpec, &make<kPlateCMode> },
    { "VerbTiny", &VerbTinyMode::modeSpec, &make<VerbTinyMode> },
    { "VerbThic", &VerbThicMode::modeSpec, &make<VerbThicMode> },
    { "VerbSixes", &VerbSixesMode::modeSpec, &make<VerbSixesMode> },
    { "Galactic3", &Galactic3Mode::modeSpec, &make<Galactic3Mode> },
    { "Verbity2", &Verbity2Mode::modeSpec, &make<Verbity2Mode> },
    { "Galactic", &GalacticMode::modeSpec, &make<GalacticMode> },
    { "Galactic2", &Galactic2Mode::modeSpec, &make<Galactic2Mode> },
    { "Verbity", &VerbityMode::modeSpec, &make<VerbityMode> },
};
