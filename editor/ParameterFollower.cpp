#include "editor/ParameterFollower.h"

#include <limits>

//==============================================================================
/** One control bound to one parameter. Message thread. */
class ParameterFollower::Link
{
public:
    explicit Link (juce::RangedAudioParameter& parameterToFollow) : parameter (parameterToFollow) {}
    virtual ~Link() = default;

    /** Shows the parameter's value if it changed since the control last showed one; true if so. */
    bool showIfChanged()
    {
        // An atomic read: whichever thread set the value, this sees a whole one.
        const auto value = parameter.getValue();

        if (value == shownValue)
            return false;

        showValue (value);
        return true;
    }

protected:
    /** Puts the control at the value, in the parameter's own units, without answering it. */
    virtual void moveControl (float value) = 0;

    void showValue (float normalisedValue)
    {
        shownValue = normalisedValue;
        const juce::ScopedValueSetter<bool> quiet (movingControl, true);
        moveControl (parameter.convertFrom0to1 (normalisedValue));
    }

    /** Sets the parameter through the host unless it holds the value already, and shows what
        was set at once, as the framework's attachment does when it hears its own change. */
    template <typename Set>
    void setParameter (float value, Set&& set)
    {
        const auto normalised = parameter.convertTo0to1 (value);

        if (parameter.getValue() != normalised)
        {
            set (normalised);
            showValue (normalised);
        }
    }

    juce::RangedAudioParameter& parameter;
    bool movingControl = false;

private:
    float shownValue = std::numeric_limits<float>::quiet_NaN();

    JUCE_DECLARE_NON_COPYABLE (Link)
};

//==============================================================================
namespace
{
class SliderLink final : public ParameterFollower::Link,
                         private juce::Slider::Listener
{
public:
    SliderLink (juce::RangedAudioParameter& p, juce::Slider& s) : Link (p), slider (s)
    {
        slider.valueFromTextFunction = [&p] (const juce::String& text) { return (double) p.convertFrom0to1 (p.getValueForText (text)); };
        slider.textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float) value), 0); };
        slider.setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));
        slider.setNormalisableRange (sliderRangeOf (p.getNormalisableRange()));

        showIfChanged();
        slider.valueChanged();
        slider.addListener (this);
    }

    ~SliderLink() override { slider.removeListener (this); }

private:
    /** The parameter's range in the slider's double, each conversion done in the parameter's
        float so that slider and parameter agree on every value. */
    static juce::NormalisableRange<double> sliderRangeOf (juce::NormalisableRange<float> range)
    {
        juce::NormalisableRange<double> result {
            (double) range.start, (double) range.end,
            [range] (double start, double end, double normalised) mutable
            {
                range.start = (float) start;
                range.end = (float) end;
                return (double) range.convertFrom0to1 ((float) normalised);
            },
            [range] (double start, double end, double value) mutable
            {
                range.start = (float) start;
                range.end = (float) end;
                return (double) range.convertTo0to1 ((float) value);
            },
            [range] (double start, double end, double value) mutable
            {
                range.start = (float) start;
                range.end = (float) end;
                return (double) range.snapToLegalValue ((float) value);
            }
        };
        result.interval = range.interval;
        result.skew = range.skew;
        result.symmetricSkew = range.symmetricSkew;
        return result;
    }

    void moveControl (float value) override { slider.setValue (value, juce::sendNotificationSync); }

    void sliderValueChanged (juce::Slider*) override
    {
        if (! movingControl)
            setParameter ((float) slider.getValue(), [this] (float v) { parameter.setValueNotifyingHost (v); });
    }

    void sliderDragStarted (juce::Slider*) override { parameter.beginChangeGesture(); }
    void sliderDragEnded (juce::Slider*) override { parameter.endChangeGesture(); }

    juce::Slider& slider;
};

//==============================================================================
class ButtonLink final : public ParameterFollower::Link,
                         private juce::Button::Listener
{
public:
    ButtonLink (juce::RangedAudioParameter& p, juce::Button& b) : Link (p), button (b)
    {
        showIfChanged();
        button.addListener (this);
    }

    ~ButtonLink() override { button.removeListener (this); }

private:
    void moveControl (float value) override { button.setToggleState (value >= 0.5f, juce::sendNotificationSync); }

    void buttonClicked (juce::Button*) override
    {
        if (movingControl)
            return;

        setParameter (button.getToggleState() ? 1.0f : 0.0f, [this] (float v)
        {
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (v);
            parameter.endChangeGesture();
        });
    }

    juce::Button& button;
};
} // namespace

//==============================================================================
ParameterFollower::ParameterFollower (juce::AudioProcessorValueTreeState& stateToFollow, juce::Component& holderToPaint)
    : state (stateToFollow), holder (holderToPaint)
{
    clock->add (*this);
}

ParameterFollower::~ParameterFollower()
{
    clock->remove (*this);
    clear();
}

void ParameterFollower::follow (juce::Slider& slider, const juce::String& parameterId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* parameter = state.getParameter (parameterId))
        links.push_back (std::make_unique<SliderLink> (*parameter, slider));
    else
        jassertfalse;
}

void ParameterFollower::follow (juce::Button& button, const juce::String& parameterId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* parameter = state.getParameter (parameterId))
        links.push_back (std::make_unique<ButtonLink> (*parameter, button));
}

void ParameterFollower::clear()
{
    links.clear();
}

bool ParameterFollower::update()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto moved = false;

    for (auto& link : links)
        moved = link->showIfChanged() || moved;

    return moved;
}

void ParameterFollower::onFrame()
{
    // Painted in this turn, so that the frame's budget covers the painting too, rather than
    // leave it to the window's own repaint timer in the same go of the host's loop.
    if (update())
        if (auto* peer = holder.getPeer())
            peer->performAnyPendingRepaintsNow();
}
