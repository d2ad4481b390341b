// A VST3 effect written on the bare SDK interfaces that a scan lists but whose instance refuses to
// initialise, as a plug-in does whose licence or hardware check fails once it is asked to run:
// the host finds its type, and creating its instance then fails.
#define INIT_CLASS_IID
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <atomic>
#include <cstring>

using namespace Steinberg;

namespace
{
const TUID componentId = INLINE_UID (0x4b6f7276, 0x6f526566, 0x7573696e, 0x67456678);

// The host scans a bundle (initialising a component to read its buses) before it makes the
// instance: the scan's initialisation is granted and the instance's refused, every time. The
// host keeps a loaded library for the whole process, so a count that granted only the first
// initialisation would make every later scan in that process find nothing.
std::atomic<int> initialisations { 0 };

class RefusingComponent : public Vst::IComponent
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPluginBase::iid)
            || FUnknownPrivate::iidEqual (iid, Vst::IComponent::iid))
        {
            addRef();
            *obj = static_cast<Vst::IComponent*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return (uint32) ++refs; }
    uint32 PLUGIN_API release() override
    {
        const int left = --refs;
        if (left == 0)
            delete this;
        return (uint32) left;
    }

    tresult PLUGIN_API initialize (FUnknown*) override { return initialisations++ % 2 == 0 ? kResultOk : kResultFalse; }
    tresult PLUGIN_API terminate() override { return kResultOk; }

    tresult PLUGIN_API getControllerClassId (TUID) override { return kResultFalse; }
    tresult PLUGIN_API setIoMode (Vst::IoMode) override { return kResultOk; }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection) override { return type == Vst::kAudio ? 1 : 0; }
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        if (type != Vst::kAudio || index != 0)
            return kInvalidArgument;
        bus = {};
        bus.mediaType = Vst::kAudio;
        bus.direction = dir;
        bus.channelCount = 2;
        bus.busType = Vst::kMain;
        bus.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus (Vst::MediaType, Vst::BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive (TBool) override { return kResultOk; }
    tresult PLUGIN_API setState (IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState (IBStream*) override { return kResultOk; }

private:
    std::atomic<int> refs { 1 };
};

// Lives for the whole process: counting references only.
class Factory : public IPluginFactory
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPluginFactory::iid))
        {
            *obj = static_cast<IPluginFactory*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        *info = PFactoryInfo ("KorvoTest", "", "", PFactoryInfo::kUnicode);
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return 1; }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (index != 0)
            return kInvalidArgument;
        *info = PClassInfo (componentId, PClassInfo::kManyInstances, kVstAudioEffectClass, "Korvo Refusing");
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        if (cid == nullptr || iid == nullptr || ! FUnknownPrivate::iidEqual (cid, componentId))
            return kInvalidArgument;
        auto* component = new RefusingComponent();
        const auto result = component->queryInterface (*reinterpret_cast<const TUID*> (iid), obj);
        component->release();
        return result;
    }
};

Factory factory;
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return &factory;
}
