/*
 * Routes each station message by address: the target list always replaces the processor's
 * targetList, and any other message counts only while the processor is connected and targeted and
 * its address starts with the current target's prefix. What follows the prefix is either a touch,
 * which begins or ends host gestures, or a value, which sets a parameter through a custom route's
 * min/max or by the parameter's own ID. The handles array is built once in the constructor in the
 * order of ParameterIds::all, so one index from indexOfParameter reaches the parameter, its OSC
 * type and its gesture flag. A new azimuth, elevation or distance also rewrites x, y and z.
 */
#include "StationMessageHandler.h"

#include "plugin/AudioProcessorParameterOsc.h"
#include "plugin/OutgoingParameterMessages.h"
#include "plugin/PluginProcessor.h"
#include "station/StationProtocol.h"

#include <cmath>
#include <optional>

namespace
{
// The first argument as float32 only; anything else reads 0.
float firstFloat (const juce::OSCMessage& message)
{
    // Only float32 counts here, so a touch sent as int32 1 reads 0 and is taken as a release.
    return (! message.isEmpty() && message[0].isFloat32()) ? message[0].getFloat32() : 0.0f;
}

// The first argument as float32, or an int32 taken as float; anything else reads 0.
float firstNumber (const juce::OSCMessage& message)
{
    // Plain values may also arrive as int32, which is converted to float before it is used.
    if (! message.isEmpty() && message[0].isInt32())
        return (float) message[0].getInt32();

    return firstFloat (message);
}

bool isSpherical (const juce::String& id)
{
    return id == ParameterIds::azim || id == ParameterIds::elev || id == ParameterIds::dist;
}
} // namespace

//==============================================================================
StationMessageHandler::StationMessageHandler (TessaruneAudioProcessor& processorToUse, HostNotifier& hostNotifier)
    : processor (processorToUse), notifier (hostNotifier)
{
    // handles[i] pairs with ParameterIds::all[i]; the assertion expects every parameter to be one
    // of the two OSC parameter types, the only ones that supply a gesture flag.
    for (size_t i = 0; i < handles.size(); ++i)
    {
        auto* parameter = processor.parameters.getParameter (ParameterIds::all[i]);
        handles[i].parameter = parameter;

        if (auto* oscFloat = dynamic_cast<AudioProcessorParameterOscFloat*> (parameter))
        {
            handles[i].oscType = oscFloat->oscType;
            handles[i].gestureActive = &oscFloat->gestureActive;
        }
        else if (auto* oscBool = dynamic_cast<AudioProcessorParameterOscBool*> (parameter))
        {
            handles[i].oscType = oscBool->oscType;
            handles[i].gestureActive = &oscBool->gestureActive;
        }

        jassert (handles[i].gestureActive != nullptr);
    }
}

// Linear search over the fixed ID list, so its positions are the handle indices.
int StationMessageHandler::indexOfParameter (const juce::String& parameterID) noexcept
{
    for (size_t i = 0; i < ParameterIds::all.size(); ++i)
        if (parameterID == ParameterIds::all[i])
            return (int) i;

    return -1;
}

//==============================================================================
void StationMessageHandler::handle (const juce::OSCMessage& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto address = message.getAddressPattern().toString();

    // The target list is taken before the connection check, so it arrives even while no target is
    // chosen.
    if (address == StationProtocol::targetList)
    {
        receiveTargetList (message);
        return;
    }

    if (! processor.isConnectedAndTargeted())
        return;

    const auto prefix = processor.getCurrentTargetOscPrefix();

    if (! address.startsWith (prefix))
        return;

    // The ID is this remainder without its first "/" and, for a touch, without every occurrence of
    // StationProtocol::touch.
    const auto remainder = address.substring (prefix.length());

    if (StationProtocol::isTouch (remainder))
        receiveTouch (remainder.replaceFirstOccurrenceOf ("/", {}).replace (StationProtocol::touch, {}), message);
    else
        receiveValue (remainder, message);
}

void StationMessageHandler::receiveTargetList (const juce::OSCMessage& message)
{
    const auto textOf = [&message] (int i) { return message[i].isString() ? message[i].getString() : juce::String(); };

    juce::Array<juce::var> targets;

    // Arguments come in name, prefix pairs: five arguments give two targets, and the odd last one
    // is ignored; a non-string argument reads as an empty string.
    for (int i = 0; 2 * i + 1 < message.size(); ++i)
    {
        auto target = juce::DynamicObject::Ptr (new juce::DynamicObject());
        target->setProperty ("name", textOf (2 * i));
        target->setProperty ("oscPrefix", textOf (2 * i + 1));
        targets.add (juce::var (target.get()));
    }

    // Replaces the whole list and does not merge with the old one.
    processor.targetList = juce::var (targets);
}

void StationMessageHandler::receiveTouch (const juce::String& parameterID, const juce::OSCMessage& message)
{
    // An ID not in ParameterIds::all is ignored.
    const auto index = indexOfParameter (parameterID);

    if (index < 0)
        return;

    const auto touch = firstFloat (message);

    // A grab on the spherical position also moves x, y and z, so the host records those too.
    if (isSpherical (parameterID))
        for (const auto* id : { ParameterIds::x, ParameterIds::y, ParameterIds::z })
            applyGestureRule (indexOfParameter (id), touch);

    applyGestureRule (index, touch);
}

void StationMessageHandler::applyGestureRule (int index, float touch)
{
    // The station's user has the parameter now: what the plug-in sent before is not repeated.
    processor.oscSendAndReceive.stationTouched (index);

    // The flag lives in the parameter object, so the parameter sees the same gesture state.
    auto& active = *handles[(size_t) index].gestureActive;

    // A gesture begins only on a touch of exactly 1 while none is active; every other case goes to
    // endGesture, and the flag then records whether the touch was 1.
    if (touch == 1.0f && ! active)
        notifier.beginGesture (index);
    else
        notifier.endGesture (index);

    active = (touch == 1.0f);
}

void StationMessageHandler::receiveValue (const juce::String& remainder, const juce::OSCMessage& message)
{
    std::optional<OutgoingParameterMessages::CustomRoute> route;
    juce::String parameterID;

    {
        // The lock covers only the search over the custom settings, and the first setting whose
        // address matches wins.
        const juce::ScopedLock lock (processor.modelLock);

        for (const auto& settings : processor.customParameterSettings)
        {
            if (settings.getProperty ("address").toString() == remainder)
            {
                parameterID = settings.getProperty ("id").toString();
                route = OutgoingParameterMessages::CustomRoute { remainder, (double) settings.getProperty ("min"), (double) settings.getProperty ("max") };
                break;
            }
        }
    }

    // Without a custom route, "/azim" becomes the ID "azim".
    if (! route.has_value())
        parameterID = remainder.replaceFirstOccurrenceOf ("/", {});

    const auto index = indexOfParameter (parameterID);

    if (index < 0)
        return;

    const auto& handle = handles[(size_t) index];

    // Parameters of any other OSC type ignore values.
    if (handle.oscType == "float")
    {
        float value = 0.0f;

        if (route.has_value())
        {
            // An empty range has no inverse: keep the parameter's own value.
            if (route->max == route->min)
                return;

            // Maps the station's value linearly from min..max to 0..1: with min -10 and max 10, a
            // value of 5 gives (5 + 10) / 20 = 0.75.
            const auto stationValue = (! message.isEmpty() && message[0].isFloat32()) ? (double) message[0].getFloat32() : 0.0;
            value = (float) ((stationValue - route->min) / (route->max - route->min));
        }
        else
        {
            // Without a route the value is taken in the parameter's own units.
            value = firstNumber (message);
        }

        // A NaN would pass the range clamp and leave the parameter outside its range, and it
        // must not move x, y and z either.
        if (std::isnan (value))
            return;

        setParameter (index, value);

        // x, y and z are worked out from the values the spherical parameters report.
        if (isSpherical (parameterID))
            recomputeCartesianPosition();
    }
    else if (handle.oscType == "bool")
    {
        // On only for a float32 of exactly 1; a value that matches the current state sends
        // nothing.
        const auto wantOn = ! message.isEmpty() && message[0].isFloat32() && message[0].getFloat32() == 1.0f;
        const auto isOn = handle.parameter->convertFrom0to1 (handle.parameter->getValue()) == 1.0f;

        if (wantOn != isOn)
            setParameter (index, wantOn ? 1.0f : 0.0f);
    }
}

// convertTo0to1 clamps to the range, and the value passed to stationSetValue is that normalised
// value taken back to units: on a 0 to 100 range, 150 becomes 1 and then 100.
void StationMessageHandler::setParameter (int index, float value)
{
    const auto& parameter = *handles[(size_t) index].parameter;
    const auto normalised = parameter.convertTo0to1 (value);

    // Before the value goes anywhere: its echo, on whatever route, must find the station's mark.
    processor.oscSendAndReceive.stationSetValue (index, parameter.convertFrom0to1 (normalised));
    notifier.setValue (index, normalised);
}

float StationMessageHandler::currentValue (const char* parameterID) const
{
    // Called only with azim, elev and dist, so the index is never -1.
    const auto& handle = handles[(size_t) indexOfParameter (parameterID)];
    return handle.parameter->convertFrom0to1 (handle.parameter->getValue());
}

void StationMessageHandler::recomputeCartesianPosition()
{
    const auto azimuth = currentValue (ParameterIds::azim);
    const auto elevation = currentValue (ParameterIds::elev);
    const auto distance = currentValue (ParameterIds::dist);

    constexpr auto degreesToRadians = 0.017453292f;
    constexpr auto halfPi = 1.5707964f;

    const auto azimuthRadians = azimuth * degreesToRadians;
    // The polar angle is measured from the zenith, 90 degrees minus the elevation; with azimuth
    // 90, elevation 0 and distance 2 this gives x = 2, y ≈ 0 and z ≈ 0, so azimuth 0 points along
    // y.
    const auto polar = elevation * -degreesToRadians + halfPi;
    const auto radius = std::sin (polar) * distance;

    setParameter (indexOfParameter (ParameterIds::x), std::sin (azimuthRadians) * radius);
    setParameter (indexOfParameter (ParameterIds::y), std::cos (azimuthRadians) * radius);
    setParameter (indexOfParameter (ParameterIds::z), std::cos (polar) * distance);
}
