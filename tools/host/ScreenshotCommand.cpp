/*
 * Opens a loaded plug-in's editor as a desktop window, runs the message loop so the plug-in can
 * link and repaint, and saves a PNG of the window. grabWindow reads the pixels the display system
 * holds, through GDI on Windows and through the X server elsewhere. When that yields no image, the
 * command falls back to JUCE's own snapshot of the editor, and the final line says which source
 * was used. The editor is owned by the command and is deleted after the PNG is written, while the
 * plug-in instance is still alive.
 */
#include "HostCommands.h"
#include "testbench/HostedPlugin.h"
#include "testbench/PluginState.h"
#include "testbench/XErrorHandler.h"

#include "testbench/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

namespace tessarune::host
{
#if JUCE_WINDOWS
namespace
{
// Named in the final output line when the grab from the screen succeeds.
constexpr auto displaySource = "the screen";

/** The window's pixels as the screen shows them, the plug-in's child window included. An invalid
    image if the screen cannot give them. */
juce::Image grabWindow (juce::Component& component)
{
    // A component that is not on the desktop has no peer and so no native window to read.
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return {};

    const auto window = static_cast<HWND> (peer->getNativeHandle());
    RECT area {};
    POINT origin {};

    // ClientToScreen turns the client area's (0, 0) into screen coordinates, which BitBlt needs as
    // its source position.
    if (GetClientRect (window, &area) == 0 || area.right <= 0 || area.bottom <= 0 || ClientToScreen (window, &origin) == 0)
        return {};

    const auto width = (int) area.right;
    const auto height = (int) area.bottom;

    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof (format.bmiHeader);
    format.bmiHeader.biWidth = width;
    // A negative height asks for a top-down bitmap, so the first row in memory is the top row of
    // the image.
    format.bmiHeader.biHeight = -height; // top row first
    format.bmiHeader.biPlanes = 1;
    // 32-bit BI_RGB pixels are stored as blue, green, red and an unused byte, and each row is
    // exactly width * 4 bytes.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;

    juce::Image result;
    auto* screen = GetDC (nullptr);
    auto* memory = CreateCompatibleDC (screen);
    void* bits = nullptr;

    if (auto* bitmap = CreateDIBSection (screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0))
    {
        auto* previous = SelectObject (memory, bitmap);

        // The copy comes from the screen's DC, so it holds what the screen shows at that spot,
        // including any window that covers the editor.
        if (BitBlt (memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != 0)
        {
            // GdiFlush makes sure the blit has finished writing into the DIB before its bits are
            // read.
            GdiFlush();
            result = juce::Image (juce::Image::RGB, width, height, false);
            const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);
            const auto* row = static_cast<const juce::uint8*> (bits);

            // Bytes are taken in B, G, R order and the fourth byte is skipped.
            for (int y = 0; y < height; ++y, row += width * 4)
                for (int x = 0; x < width; ++x)
                    pixels.setPixelColour (x, y, juce::Colour (row[x * 4 + 2], row[x * 4 + 1], row[x * 4]));
        }

        // The old bitmap is selected back first, because GDI does not delete a bitmap that is
        // still selected into a DC.
        SelectObject (memory, previous);
        DeleteObject (bitmap);
    }

    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return result;
}
} // namespace

#else
namespace
{
// Named in the final output line when the X server supplies the image.
constexpr auto displaySource = "the X server";

// The number of trailing zero bits, for example 8 for mask 0xff00; a zero mask gives 0.
int lowestSetBit (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1u) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}

// Scales a masked channel to 0..255. For the 5-bit mask 0xf800, 31 becomes 255 and 16 becomes 131;
// a zero mask gives 0.
juce::uint8 channelFromPixel (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;

    const auto value = (pixel & mask) >> lowestSetBit (mask);
    const auto maximum = mask >> lowestSetBit (mask);
    return (juce::uint8) (value * 255u / maximum);
}

/** The window's pixels as the X server shows them. A hosted editor is the plug-in's own X window
    embedded in the host's, which the host's paint routines never draw, so only the server holds
    the picture. An invalid image if the server cannot give it. */
juce::Image grabWindow (juce::Component& component)
{
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return {};

    // Opens a separate connection to the default display just for this read and closes it below.
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    juce::Image result;
    // On X the peer's native handle is the X window id, carried in a pointer.
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    XWindowAttributes attributes {};

    // XGetWindowAttributes returns nonzero on success; a zero-sized window yields no image.
    if (XGetWindowAttributes (display, window, &attributes) != 0 && attributes.width > 0 && attributes.height > 0)
    {
        // ZPixmap with AllPlanes gives whole pixel values that XGetPixel can return one at a time.
        if (auto* image = XGetImage (display, window, 0, 0, (unsigned int) attributes.width,
                                     (unsigned int) attributes.height, AllPlanes, ZPixmap))
        {
            result = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);
            const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < attributes.height; ++y)
            {
                for (int x = 0; x < attributes.width; ++x)
                {
                    const auto pixel = XGetPixel (image, x, y);
                    pixels.setPixelColour (x, y, juce::Colour (channelFromPixel (pixel, image->red_mask),
                                                               channelFromPixel (pixel, image->green_mask),
                                                               channelFromPixel (pixel, image->blue_mask)));
                }
            }

            // The XImage belongs to this code and is freed as soon as it has been copied.
            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return result;
}
} // namespace
#endif

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    // JUCE's FileOutputStream appends to an existing file, so the old file is removed first to
    // keep stale bytes out of the PNG.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // Fails when the file cannot be opened or the PNG encoder reports an error.
    return out.openedOk() && png.writeImageToStream (image, out);
}
} // namespace

//==============================================================================
ExitCode runScreenshotCommand (CommandLine& commandLine)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto waitText = commandLine.getOption ("wait-link", "3");
    const auto waitSeconds = waitText.getDoubleValue();

    // Only digits and dots are accepted, which rules out negative numbers; the value must not
    // exceed 600 seconds.
    if (commandLine.getPositionals().size() != 2 || ! waitText.trim().containsOnly ("0123456789.") || waitSeconds > 600.0)
    {
        printError (commandLine.getPositionals().size() != 2 ? "screenshot needs a BUNDLE and a FILE.png"
                                                             : "option --wait-link needs a number of seconds from 0 to 600, not \"" + waitText + "\"");
        return ExitCode::usageOrLoadError;
    }

    juce::String error;
    const auto plugin = testbench::HostedPlugin::load (juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getPositionals()[0]), error);

    if (plugin == nullptr)
    {
        printError (error);
        return ExitCode::usageOrLoadError;
    }

    auto& instance = plugin->getInstance();

    // A plug-in without an editor counts as a failed check, not a usage error.
    if (! instance.hasEditor())
    {
        printLine ("screenshot: " + plugin->getDescription().name + " has no editor, so there is nothing to capture");
        return ExitCode::checkFailed;
    }

    // Without a primary display no window can be shown, so the check fails before an editor is
    // created.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        printLine ("screenshot: no X display; run it under Xvfb (for example xvfb-run -a)");
        return ExitCode::checkFailed;
    }

    // The target is chosen before the editor is created; the target name defaults to the prefix
    // itself.
    if (const auto prefix = commandLine.getOption ("target"); prefix.isNotEmpty())
        testbench::PluginState::chooseTarget (instance, commandLine.getOption ("target-name", prefix), prefix);

    // The host owns the editor it asked for and must delete it before the instance.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

    if (editor == nullptr)
    {
        printLine ("screenshot: the plug-in says it has an editor but created none");
        return ExitCode::checkFailed;
    }

    // The X error handler goes in before the editor's native window is created and mapped.
    testbench::installHostLikeXErrorHandler();
    editor->setTopLeftPosition (0, 0);
    // Style flags 0 ask for a plain window, placed at the screen's top-left corner by the line
    // above.
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->toFront (false);

    // The plug-in finds the station within about a second and repaints when the link comes up.
    testbench::runMessageLoopFor ((int) (waitSeconds * 1000.0));
    // A final repaint and another 200 ms let the latest drawing reach the display before the grab.
    editor->repaint();
    testbench::runMessageLoopFor (200);

    auto image = grabWindow (*editor);
    // The source is fixed before the fallback below replaces the invalid image.
    const auto source = image.isValid() ? displaySource : "the host's own painting";

    if (! image.isValid())
        image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getPositionals()[1]);
    // The PNG is written while the editor still exists, and the editor is then deleted before the
    // instance goes out of scope.
    const auto written = writePng (image, file);
    editor.reset();

    // A file that cannot be written is reported as a usage error, because the FILE argument is at
    // fault.
    if (! written)
    {
        printError ("cannot write " + file.getFullPathName());
        return ExitCode::usageOrLoadError;
    }

    printLine ("screenshot: " + file.getFullPathName() + " (" + juce::String (image.getWidth()) + " x "
               + juce::String (image.getHeight()) + ", taken from " + source + ")");
    return ExitCode::ok;
}
} // namespace tessarune::host
