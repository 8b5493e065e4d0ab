/*
 * Hosts one VST3 bundle's module by hand: it opens the .so, creates the first audio-effect class
 * and its controller with a HostContext, and then installs the ComponentHandler either before or
 * after connecting the two. The component's saved state is rewritten with the requested target and
 * handed to both sides, processing is set up, and a ProcessThread calls process() while the main
 * thread serves the RunLoop. It serves first until the station log shows a link (or 15 s pass) and
 * then for the requested duration. ComponentHandler is shared by both threads: the plug-in's edits
 * arrive on it and are printed with their time, and takeEdits passes them into the next block
 * under a mutex. Teardown runs in reverse, and the count of handler calls made off the main thread
 * is printed.
 */
#include "HostCommands.h"
#include "testbench/PluginState.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <poll.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

// A host written straight against the VST3 interfaces, in the order of Steinberg's edit controller
// call sequence, so that nothing of JUCE's hosting decides when the plug-in is handed what. It
// offers its run loop on the host context and never opens a window, calls process() every 10 ms
// and, as Ardour does, feeds each edit the plug-in performs into the next process() call.
namespace tessarune::host
{
namespace
{
using namespace Steinberg;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;
// 480 samples at 48 kHz last exactly 10 ms, so one block per blockMs keeps audio time in step with
// wall time.
constexpr int blockMs = 10;

/** Reference counting for objects that the command owns and outlives the plug-in's use of. */
template <typename Interface>
struct Unowned : public Interface
{
    // The count stays at 1, so the plug-in's release() never deletes these objects; they live on
    // runSequenceCommand's stack for longer than the plug-in uses them.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// Writes the object only when the ids match; callers null *result first, so a miss leaves it null.
template <typename Object>
tresult answer (const TUID queried, const TUID wanted, Object* object, void** result)
{
    if (! FUnknownPrivate::iidEqual (queried, wanted))
        return kNoInterface;

    *result = object;
    return kResultOk;
}

juce::String millisecondsSince (juce::int64 startMs)
{
    // For example 1234 ms after the start gives "+1.234s".
    return "+" + juce::String ((double) (juce::Time::currentTimeMillis() - startMs) / 1000.0, 3) + "s";
}

//==============================================================================
/** The host's UI thread: the command's main thread, serving the descriptors the plug-in
    registers. */
class RunLoop final : public Unowned<Linux::IRunLoop>
{
public:
    // Handlers are kept in registration order; registering the same handler twice makes two
    // entries.
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;

        handlers.push_back ({ handler, fd });
        return kResultTrue;
    }

    // Removes every entry for that handler, whatever descriptors it registered.
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const auto& h) { return h.first == handler; }),
                        handlers.end());
        return kResultTrue;
    }

    // Timers are accepted but never fired, so only descriptor handlers ever run.
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kResultTrue; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kResultTrue; }
    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        *object = nullptr;
        return answer (queried, Linux::IRunLoop_iid, this, object);
    }

    /** Host's UI thread: waits up to the time-out and calls the handlers whose descriptors are set. */
    void serve (int timeoutMs)
    {
        // The poll set is rebuilt on every call, so a descriptor registered during one call is
        // watched from the next call on.
        std::vector<pollfd> entries;

        for (const auto& h : handlers)
            entries.push_back ({ h.second, POLLIN, 0 });

        // A timeout or a poll error returns without calling any handler; with nothing registered
        // the call sleeps, so callers still get about timeoutMs per call.
        if (entries.empty() || ::poll (entries.data(), (nfds_t) entries.size(), timeoutMs) <= 0)
        {
            if (entries.empty())
                std::this_thread::sleep_for (std::chrono::milliseconds (timeoutMs));

            return;
        }

        // A handler may register or unregister during its callback, so the loop walks a copy;
        // entries and the copy were built from the same list, so index i matches in both.
        const auto snapshot = handlers;

        for (size_t i = 0; i < entries.size() && i < snapshot.size(); ++i)
            if ((entries[i].revents & POLLIN) != 0)
                snapshot[i].first->onFDIsSet (entries[i].fd);
    }

private:
    std::vector<std::pair<Linux::IEventHandler*, int>> handlers;
};

/** IHostApplication, and the run loop where the host offers one. */
class HostContext final : public Unowned<Vst::IHostApplication>
{
public:
    // A null loop means none is offered, as chosen by --run-loop none.
    explicit HostContext (RunLoop* loopToOffer) : loop (loopToOffer) {}

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const juce::String text ("tessarune-host sequence");
        // String128 holds 128 UTF-16 units, and copyToUTF16 takes its limit in bytes, terminator
        // included, hence 128 * 2.
        text.copyToUTF16 ((juce::CharPointer_UTF16::CharType*) name, 128 * 2);
        return kResultOk;
    }

    // A plug-in that asks the host to create objects such as messages gets kNotImplemented.
    tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        *object = nullptr;

        // The run loop can only be reached through this context, and only when one was passed in.
        if (loop != nullptr && answer (queried, Linux::IRunLoop_iid, static_cast<Linux::IRunLoop*> (loop), object) == kResultOk)
            return kResultOk;

        if (answer (queried, Vst::IHostApplication_iid, this, object) == kResultOk)
            return kResultOk;

        return answer (queried, FUnknown_iid, this, object);
    }

private:
    RunLoop* loop;
};

//==============================================================================
/** One parameter's changes for one block, at its start. */
class ValueQueue final : public Unowned<Vst::IParamValueQueue>
{
public:
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    // Every queue reports exactly one point, at sample offset 0.
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& result) override
    {
        if (index != 0)
            return kInvalidArgument;

        sampleOffset = 0;
        result = value;
        return kResultOk;
    }
    // The single value is overwritten, so when a parameter is edited several times before a block,
    // only the last value is sent; the requested offset is ignored.
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue newValue, int32& index) override
    {
        value = newValue;
        index = 0;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        *object = nullptr;
        return answer (queried, Vst::IParamValueQueue_iid, this, object);
    }

    Vst::ParamID id = 0;
    Vst::ParamValue value = 0.0;
};

/** The changes of one block: the host's edits going in, or the plug-in's output changes. */
class ParameterChanges final : public Unowned<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return (int32) used; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return juce::isPositiveAndBelow (index, (int32) used) ? &queues[(size_t) index] : nullptr;
    }
    // An id already present reuses its queue. At most 32 distinct parameters fit in a block;
    // beyond that nullptr is returned and that edit is dropped.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < used; ++i)
            if (queues[i].id == id)
                return &queues[(size_t) (index = (int32) i)];

        if (used == queues.size())
            return nullptr;

        queues[used].id = id;
        index = (int32) used;
        return &queues[used++];
    }
    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        *object = nullptr;
        return answer (queried, Vst::IParameterChanges_iid, this, object);
    }

    // Only the count is reset and the queues are kept, so the process thread never allocates here.
    void clear() noexcept { used = 0; }

private:
    std::array<ValueQueue, 32> queues;
    size_t used = 0;
};

//==============================================================================
/** The host's component handler: prints each call with the thread it came on, and keeps each
    edit for the next process() call. */
class ComponentHandler final : public Unowned<Vst::IComponentHandler>
{
public:
    ComponentHandler (juce::int64 startMsToUse, std::thread::id uiThreadToUse) : startMs (startMsToUse), uiThread (uiThreadToUse) {}

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return record ("begin " + nameOf (id)); }
    // performEdit may come from any thread while takeEdits runs on the process thread, hence the
    // lock around edits.
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            edits.push_back ({ id, value });
        }

        return record ("value " + nameOf (id) + " " + juce::String (value, 6));
    }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return record ("end " + nameOf (id)); }
    // Restart requests are accepted silently and are not printed.
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        *object = nullptr;

        if (answer (queried, Vst::IComponentHandler_iid, this, object) == kResultOk)
            return kResultOk;

        return answer (queried, FUnknown_iid, this, object);
    }

    /** Process thread: the edits made since the last call, latest per parameter. */
    void takeEdits (ParameterChanges& into)
    {
        const std::lock_guard<std::mutex> guard (lock);

        for (const auto& edit : edits)
        {
            int32 index = 0;

            if (auto* queue = into.addParameterData (edit.first, index))
                queue->addPoint (0, edit.second, index);
        }

        edits.clear();
    }

    // Names are filled from the controller's parameter info before the process thread starts.
    void nameParameter (Vst::ParamID id, const juce::String& name) { names[id] = name; }
    int getForeignCalls() const noexcept { return foreignCalls.load(); }

private:
    juce::String nameOf (Vst::ParamID id) const
    {
        const auto found = names.find (id);
        // An id with no known name prints as "vst:" followed by the id in decimal.
        return found != names.end() ? found->second : "vst:" + juce::String ((juce::int64) id);
    }

    tresult record (const juce::String& what)
    {
        // A call counts as foreign when it arrives on any thread other than the one that
        // constructed the handler.
        if (std::this_thread::get_id() != uiThread)
            foreignCalls.fetch_add (1);

        printLine (millisecondsSince (startMs) + " " + what);
        return kResultOk;
    }

    const juce::int64 startMs;
    const std::thread::id uiThread;
    std::map<Vst::ParamID, juce::String> names;
    std::mutex lock;
    std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> edits;
    std::atomic<int> foreignCalls { 0 };
};

//==============================================================================
/** An IBStream over a memory block. */
class MemoryStream final : public Unowned<IBStream>
{
public:
    MemoryStream() = default;
    explicit MemoryStream (const juce::MemoryBlock& bytes) : data (bytes) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // The count is clamped to the remaining bytes and to zero, so a read at the end returns 0
        // bytes and still reports kResultOk.
        const auto count = (int32) juce::jlimit ((size_t) 0, data.getSize() - position, (size_t) juce::jmax (0, numBytes));
        data.copyTo (buffer, (int) position, (size_t) count);
        position += (size_t) count;

        if (numBytesRead != nullptr)
            *numBytesRead = count;

        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // A write past the end grows the block, so the plug-in's getState can write any amount of
        // data.
        if (position + (size_t) numBytes > data.getSize())
            data.setSize (position + (size_t) numBytes);

        data.copyFrom (buffer, (int) position, (size_t) numBytes);
        position += (size_t) numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Any other mode counts from 0 (kIBSeekSet), and the new position is clamped to 0..size.
        const auto base = mode == kIBSeekCur ? (int64) position : mode == kIBSeekEnd ? (int64) data.getSize() : 0;
        position = (size_t) juce::jlimit ((int64) 0, (int64) data.getSize(), base + pos);

        if (result != nullptr)
            *result = (int64) position;

        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = (int64) position;

        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        *object = nullptr;
        return answer (queried, IBStream_iid, this, object);
    }

    // Public so that the command can read what the plug-in wrote through getState.
    juce::MemoryBlock data;

private:
    size_t position = 0;
};

/** The component's state with the target's root attributes changed, as a project names it. */
std::optional<juce::MemoryBlock> stateWithTarget (const juce::MemoryBlock& componentBytes, const juce::String& oscPrefix)
{
    // The component state must be JUCE's binary XML; anything else gives nullopt and the command
    // fails its check.
    auto document = juce::AudioProcessor::getXmlFromBinary (componentBytes.getData(), (int) componentBytes.getSize());

    if (document == nullptr)
        return std::nullopt;

    // Both the prefix and the target name are set to the same string.
    document->setAttribute ("oscPrefix", oscPrefix);
    document->setAttribute ("targetName", oscPrefix);
    // The new state bytes are built from the original state together with the edited document.
    return testbench::PluginState::withDocument (componentBytes, *document);
}

//==============================================================================
/** Stands for the DAW's audio thread: one process() call every 10 ms. */
class ProcessThread
{
public:
    // The thread starts in the constructor, so the processor and handler must outlive this object.
    ProcessThread (Vst::IAudioProcessor& processorToUse, ComponentHandler& handlerToUse)
        : processor (processorToUse), handler (handlerToUse)
    {
        thread = std::thread ([this] { run(); });
    }

    // The loop may finish one more block after running goes false, and join waits for it before
    // teardown continues.
    ~ProcessThread()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        // Two input and two output channels of zeros; the inputs are never written, so the plug-in
        // always receives silence.
        std::array<std::vector<float>, 4> channels;

        for (auto& channel : channels)
            channel.assign ((size_t) blockSize, 0.0f);

        std::array<float*, 2> in { channels[0].data(), channels[1].data() };
        std::array<float*, 2> out { channels[2].data(), channels[3].data() };
        Vst::AudioBusBuffers inputBus {}, outputBus {};
        inputBus.numChannels = outputBus.numChannels = 2;
        inputBus.channelBuffers32 = in.data();
        outputBus.channelBuffers32 = out.data();

        Vst::ProcessContext context {};
        context.sampleRate = sampleRate;
        // Both change lists are created once per thread, and the output changes are collected but
        // never read.
        ParameterChanges input, output;
        auto next = std::chrono::steady_clock::now();

        while (running)
        {
            input.clear();
            output.clear();
            // Edits performed since the last block become this block's input changes, all at
            // offset 0.
            handler.takeEdits (input);

            Vst::ProcessData data {};
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inputBus;
            data.outputs = &outputBus;
            data.inputParameterChanges = &input;
            data.outputParameterChanges = &output;
            data.processContext = &context;
            processor.process (data);
            // Project time advances by 480 samples per block.
            context.projectTimeSamples += blockSize;

            // Sleeping until an accumulated deadline keeps drift out: if process() takes 3 ms, the
            // sleep lasts 7 ms, and a late block is followed by an immediate one.
            next += std::chrono::milliseconds (blockMs);
            std::this_thread::sleep_until (next);
        }
    }

    Vst::IAudioProcessor& processor;
    ComponentHandler& handler;
    std::atomic<bool> running { true };
    std::thread thread;
};

// queryInterface hands back a reference of its own, which the caller must release.
template <typename Interface>
Interface* queryFrom (FUnknown* unknown, const TUID iid)
{
    Interface* result = nullptr;

    if (unknown == nullptr || unknown->queryInterface (iid, (void**) &result) != kResultOk)
        return nullptr;

    return result;
}

/** Connects component and controller straight to each other, as a host may. */
bool connect (FUnknown* component, FUnknown* controller)
{
    auto* componentPoint = queryFrom<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
    auto* controllerPoint = queryFrom<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);
    // Both directions must connect; the second is not attempted when the first fails.
    const auto connected = componentPoint != nullptr && controllerPoint != nullptr
                           && componentPoint->connect (controllerPoint) == kResultOk
                           && controllerPoint->connect (componentPoint) == kResultOk;

    // Drops the references that queryFrom took, whether or not the connection succeeded.
    for (auto* point : { componentPoint, controllerPoint })
        if (point != nullptr)
            point->release();

    return connected;
}

bool stationLinked (const juce::File& stationLog)
{
    // Reads the whole log each time; it is polled every 10 ms while waiting.
    return stationLog.loadFileAsString().contains ("linked plug-in");
}
} // namespace

//==============================================================================
ExitCode runSequenceCommand (CommandLine& commandLine)
{
    const auto& positionals = commandLine.getPositionals();
    const auto handlerOrder = commandLine.getOption ("handler", "before");
    const auto runLoopOffer = commandLine.getOption ("run-loop", "context");
    // The run lasts 1 to 600 seconds, 3 by default.
    const auto durationSeconds = commandLine.getIntOption ("duration", 3, 1, 600);

    if (positionals.size() != 1 || ! durationSeconds.has_value()
        || (handlerOrder != "before" && handlerOrder != "after") || (runLoopOffer != "context" && runLoopOffer != "none"))
    {
        printError ("sequence needs BUNDLE [--target PREFIX] [--handler before|after] [--run-loop context|none] [--duration S] "
                    "[--station-log FILE] " + commandLine.getError());
        return ExitCode::usageOrLoadError;
    }

    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (positionals[0]));
    juce::DynamicLibrary module;

    // The library is expected at BUNDLE/Contents/x86_64-linux/NAME.so, so Foo.vst3 leads to
    // Foo.so.
    if (! module.open (bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so").getFullPathName()))
    {
        printError ("cannot open the module of " + bundle.getFullPathName());
        return ExitCode::usageOrLoadError;
    }

    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetFactory = IPluginFactory* (PLUGIN_API*)();
    auto* entry = (ModuleEntry) module.getFunction ("ModuleEntry");
    auto* exit = (ModuleExit) module.getFunction ("ModuleExit");
    auto* getFactory = (GetFactory) module.getFunction ("GetPluginFactory");

    // ModuleEntry is called only when all three entry points exist, and it receives the library's
    // native handle.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (module.getNativeHandle()))
    {
        printError ("the module has no VST3 entry points");
        return ExitCode::usageOrLoadError;
    }

    // Every printed timestamp counts from here.
    const auto startMs = juce::Time::currentTimeMillis();
    RunLoop loop;
    HostContext context (runLoopOffer == "context" ? &loop : nullptr);
    // The thread constructing the handler, this one, counts as the UI thread when calls are judged
    // foreign.
    ComponentHandler handler (startMs, std::this_thread::get_id());
    auto result = ExitCode::ok;

    {
        auto* factory = getFactory();
        Vst::IComponent* component = nullptr;
        PClassInfo info {};

        // Takes the first class whose category is the audio-effect class and stops once an
        // instance has been created.
        for (int32 i = 0; factory != nullptr && i < factory->countClasses() && component == nullptr; ++i)
            if (factory->getClassInfo (i, &info) == kResultOk && juce::String (info.category) == kVstAudioEffectClass)
                factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component);

        TUID controllerId {};
        Vst::IEditController* controller = nullptr;

        // The controller is created only if the component initializes and names its controller
        // class.
        if (component != nullptr && component->initialize (&context) == kResultOk && component->getControllerClassId (controllerId) == kResultOk)
            factory->createInstance (controllerId, Vst::IEditController::iid, (void**) &controller);

        auto* processor = queryFrom<Vst::IAudioProcessor> (component, Vst::IAudioProcessor::iid);

        // Any missing piece ends the command with a usage error.
        if (controller == nullptr || processor == nullptr || controller->initialize (&context) != kResultOk)
        {
            printError ("cannot create the plug-in's component, processor and controller");
            return ExitCode::usageOrLoadError;
        }

        // Steinberg's sequence sets the handler while initialized, before the connection; some
        // hosts set it after.
        if (handlerOrder == "before")
            controller->setComponentHandler (&handler);

        const auto connected = connect (component, controller);

        if (handlerOrder == "after")
            controller->setComponentHandler (&handler);

        // Parameter names are read after the handler is set and the sides are connected, so later
        // lines can show names instead of ids.
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo parameter {};

            if (controller->getParameterInfo (i, parameter) == kResultOk)
                handler.nameParameter (parameter.id, juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) parameter.title)));
        }

        // The current state is read, given the target, and written to both sides; each side gets
        // its own stream because each reads from position 0.
        MemoryStream saved;
        component->getState (&saved);
        // The target prefix defaults to "/track/1".
        const auto restored = stateWithTarget (saved.data, commandLine.getOption ("target", "/track/1"));

        if (! connected || ! restored.has_value())
        {
            printError (connected ? "cannot read the plug-in's state" : "cannot connect component and controller");
            result = ExitCode::checkFailed;
        }
        else
        {
            MemoryStream forComponent (*restored), forController (*restored);
            component->setState (&forComponent);
            controller->setComponentState (&forController);

            // Processing is set up before the buses are activated and the component made active,
            // and setProcessing comes last.
            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
            processor->setupProcessing (setup);
            component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
            component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
            component->setActive (true);
            processor->setProcessing (true);

            {
                // The audio thread starts only after processing is on; its scope makes sure it has
                // joined before setProcessing(false).
                ProcessThread audio (*processor, handler);
                const auto stationLog = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getOption ("station-log"));
                // Waiting for the link is capped at 15 s.
                const auto linkDeadline = juce::Time::currentTimeMillis() + 15000;

                // Without --station-log there is no wait, and "linked" is printed either way, even
                // after a time-out.
                while (commandLine.getOption ("station-log").isNotEmpty() && ! stationLinked (stationLog)
                       && juce::Time::currentTimeMillis() < linkDeadline)
                    loop.serve (10);

                printLine (millisecondsSince (startMs) + " linked");
                const auto endMs = juce::Time::currentTimeMillis() + 1000 * (juce::int64) *durationSeconds;

                // The main loop keeps serving the plug-in's registered descriptors for the whole
                // run.
                while (juce::Time::currentTimeMillis() < endMs)
                    loop.serve (10);
            }

            processor->setProcessing (false);
            component->setActive (false);
        }

        // The count is printed for information and does not change the exit code.
        printLine ("host calls on a foreign thread: " + juce::String (handler.getForeignCalls()));

        // The processor reference from queryFrom is released first; the controller is terminated
        // before the component, and both are then released.
        processor->release();
        controller->terminate();
        component->terminate();
        controller->release();
        component->release();
    }

    // ModuleExit runs only after every plug-in object has been released.
    exit();
    return result;
}
} // namespace tessarune::host
