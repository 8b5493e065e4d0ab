/*
 * Prints one line for the target, one for each custom slot and one for each listed parameter. The
 * target and slots come from the state document the plug-in saves now; each parameter line shows
 * the host's value beside the value that document saved. If the document cannot be read, the slot
 * lines are skipped and every saved value prints as none.
 */
#include "StateReport.h"

#include "HostCommands.h"
#include "testbench/PluginState.h"

#include "plugin/ParameterIds.h"

namespace tessarune::host
{
void printStateReport (testbench::HostedPlugin& plugin)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto document = testbench::PluginState::read (plugin.getInstance());

    if (document == nullptr)
    {
        printLine ("target: the plug-in's state cannot be read");
    }
    else
    {
        // Either attribute present counts as a target; the absent one prints as an empty string.
        if (document->hasAttribute ("oscPrefix") || document->hasAttribute ("targetName"))
            printLine ("target: name=\"" + document->getStringAttribute ("targetName") + "\" prefix=\""
                       + document->getStringAttribute ("oscPrefix") + "\"");
        else
            printLine ("target: none");

        for (int i = 1; i <= ParameterIds::numCustom; ++i)
        {
            const auto prefix = "custom" + juce::String (i);
            printLine (prefix + ": address=\"" + document->getStringAttribute (prefix + "Address") + "\" min="
                       + document->getStringAttribute (prefix + "Min") + " max="
                       + document->getStringAttribute (prefix + "Max"));
        }
    }

    // The host's view of each value, then the plug-in's own as it saves it: they must agree.
    for (const auto* id : ParameterIds::all)
    {
        // The saved value is the value attribute of the child whose id matches; a missing child or
        // attribute prints none.
        const auto* child = document != nullptr ? document->getChildByAttribute ("id", id) : nullptr;
        const auto saved = child != nullptr ? child->getStringAttribute ("value", "none") : juce::String ("none");

        // getValue is the normalised value, printed to six decimal places; an ID the plug-in does
        // not expose prints missing.
        if (const auto* parameter = plugin.findParameter (id))
            printLine (juce::String ("param ") + id + " " + juce::String (parameter->getValue(), 6) + " \""
                       + parameter->getCurrentValueAsText() + "\" saved=" + saved);
        else
            printLine (juce::String ("param ") + id + " missing");
    }
}
} // namespace tessarune::host
