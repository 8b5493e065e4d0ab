/*
 * Decodes each UDP datagram strictly into one OSC message or bundle and hands it to listeners on
 * two threads. The shared receive thread calls datagramArrived, which builds a
 * MessageMailbox::Item; its constructor runs OSCInputStream::readElementWithKnownSize over the
 * datagram's bytes in place. A datagram that fails to decode goes to the format error handler; a
 * decoded one goes first to the realtime listeners, then past the realtime filter, and finally
 * into the mailbox, which calls the message-loop listeners on the message thread. Decoded messages
 * and bundles are moved into their elements through placeholder elements, so their contents are
 * not copied again. The public methods only assert the message thread and forward to Pimpl.
 */
#include "OSCReceiverWithRemoteIP.h"

#include "station/MessageMailbox.h"
#include "station/StationEngine.h"
#include "station/StationProtocol.h"

#include <cstring>

namespace
{
//==============================================================================
// JUCE 7.0.5: juce::OSCBundle::Element copies whatever it is given and cannot be moved. So an
// element is built around an empty message or bundle, and the decoded content is then moved into
// the element's own heap object; that object is not const, so writing through the const accessor
// is sound. This keeps the decoded strings, arguments and blobs from being copied.
const juce::OSCMessage& emptyMessage()
{
    // Function-local statics are initialised once, safely, even on first use from the receive
    // thread; the "/" address only makes the placeholder a valid message and is replaced by every
    // move.
    static const juce::OSCMessage message { juce::OSCAddressPattern ("/") };
    return message;
}

const juce::OSCBundle::Element& emptyMessageElement()
{
    // Copying this element costs only an empty message, which is why makeElement starts from it.
    static const juce::OSCBundle::Element element { emptyMessage() };
    return element;
}

const juce::OSCBundle::Element& emptyBundleElement()
{
    // The bundle counterpart of the placeholder above, empty and without elements.
    static const juce::OSCBundle::Element element { juce::OSCBundle() };
    return element;
}

void moveInto (const juce::OSCBundle::Element& element, juce::OSCMessage&& message)
{
    // The element must already hold a message, as both makeElement and appendElement ensure;
    // move-assignment replaces the placeholder in the element's heap object.
    const_cast<juce::OSCMessage&> (element.getMessage()) = std::move (message);
}

void moveInto (const juce::OSCBundle::Element& element, juce::OSCBundle&& bundle)
{
    const_cast<juce::OSCBundle&> (element.getBundle()) = std::move (bundle);
}

juce::OSCBundle::Element makeElement (juce::OSCMessage&& message)
{
    juce::OSCBundle::Element element { emptyMessageElement() };
    moveInto (element, std::move (message));
    return element;
}

juce::OSCBundle::Element makeElement (juce::OSCBundle&& bundle)
{
    juce::OSCBundle::Element element { emptyBundleElement() };
    moveInto (element, std::move (bundle));
    return element;
}

// Elements that the bundle's array later moves when it grows are copied, as the element
// type allows nothing else; bundles of up to eight elements never grow.
void appendElement (juce::OSCBundle& bundle, juce::OSCMessage&& message)
{
    // addElement copies the empty placeholder, and the element just added is then the last one,
    // which receives the decoded message.
    bundle.addElement (emptyMessageElement());
    moveInto (bundle[bundle.size() - 1], std::move (message));
}

void appendElement (juce::OSCBundle& bundle, juce::OSCBundle&& nestedBundle)
{
    bundle.addElement (emptyBundleElement());
    moveInto (bundle[bundle.size() - 1], std::move (nestedBundle));
}

// JUCE 7.0.5: the framework walks UTF-8 text on the assumption that it is well formed, and can
// step past the end of anything else, so text from the network is checked first: RFC 3629, without
// overlong forms, surrogates or code points above U+10FFFF.
bool isValidUtf8 (const char* text, size_t length) noexcept
{
    // Example: the two bytes C3 A9 give a lead within C2 to DF, so one continuation byte, and A9
    // lies within 80 to BF, so i advances by 2; C0, C1, F5 to FF and a bare continuation byte as a
    // lead all reach the final else and fail.
    const auto* const bytes = reinterpret_cast<const juce::uint8*> (text);

    for (size_t i = 0; i < length;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The first continuation byte's range excludes the overlong forms, the surrogates and
        // everything beyond U+10FFFF.
        size_t numContinuationBytes = 0;
        juce::uint8 firstMin = 0x80, firstMax = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)       numContinuationBytes = 1;
        else if (lead == 0xe0)                  { numContinuationBytes = 2; firstMin = 0xa0; }
        else if (lead == 0xed)                  { numContinuationBytes = 2; firstMax = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef)  numContinuationBytes = 2;
        else if (lead == 0xf0)                  { numContinuationBytes = 3; firstMin = 0x90; }
        else if (lead == 0xf4)                  { numContinuationBytes = 3; firstMax = 0x8f; }
        else if (lead >= 0xf1 && lead <= 0xf3)  numContinuationBytes = 3;
        else                                    return false;

        // length - i - 1 counts the bytes after the lead and cannot wrap since i < length; the
        // short-circuit means bytes[i + 1] is read only once it exists. Example: E2 82 alone needs
        // 2 but has 1, so it fails.
        if (length - i - 1 < numContinuationBytes || bytes[i + 1] < firstMin || bytes[i + 1] > firstMax)
            return false;

        // Bytes after the first only need the 10xxxxxx pattern, as the range of the first already
        // rules out every excluded code point.
        for (size_t k = 2; k <= numContinuationBytes; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += numContinuationBytes + 1;
    }

    return true;
}

bool isAcceptedTypeTag (char tag) noexcept
{
    // readMessage's switch handles exactly these tags; anything else is rejected while the tag
    // string is scanned.
    return tag == 'i' || tag == 'f' || tag == 's' || tag == 'b' || tag == 'r';
}

// A bundle element's size field read as a signed number, as the size checks expect: a
// negative size passes the test for sizes below 4 and then fails on the content size.
size_t elementSizeFromField (juce::int32 sizeField) noexcept
{
    return static_cast<size_t> (static_cast<juce::int64> (sizeField));
}

struct NestingScope
{
    // The destructor also runs when a format error unwinds the stack, so bundleNesting returns to
    // its earlier value on every exit.
    explicit NestingScope (int& depthToTrack) : depth (depthToTrack) { ++depth; }
    ~NestingScope() { --depth; }

    int& depth;

    JUCE_DECLARE_NON_COPYABLE (NestingScope)
};
} // namespace

//==============================================================================
OSCInputStream::OSCInputStream (const void* sourceData, size_t sourceDataSize)
    : input (sourceData, sourceDataSize, false)
{
}

// checkElementStart only peeks, so the position is unchanged and contentStart below marks the
// element's first byte.
juce::OSCBundle::Element OSCInputStream::readElementWithKnownSize (size_t elementSize)
{
    const auto kind = checkElementStart (elementSize);
    const auto contentStart = input.getPosition();

    if (kind == ElementKind::message)
    {
        auto message = readMessage();
        checkElementContentSize (contentStart, elementSize);
        return makeElement (std::move (message));
    }

    // maxBytesToRead only has to stop the loop; checkElementContentSize then insists that exactly
    // elementSize bytes were taken. Example: a 16-byte empty bundle gives 12, which the 16 header
    // bytes already exceed, so no element is read and 16 bytes match.
    auto bundle = readBundle (elementSize - 4);
    checkElementContentSize (contentStart, elementSize);
    return makeElement (std::move (bundle));
}

juce::OSCBundle OSCInputStream::readBundle (size_t maxBytesToRead)
{
    // Checked before the scope counts this bundle: the outermost call finds 0 and proceeds, while
    // a call that finds 32 already open throws.
    if (bundleNesting >= maxBundleNesting)
        throw juce::OSCFormatError ("OSC input stream format error: bundles nested too deeply");

    const NestingScope nesting { bundleNesting };

    // 16 bytes are the padded 8-byte "#bundle" string plus the 8-byte time tag.
    checkBytesAvailable (16, "OSC input stream exhausted while reading bundle");

    const auto tag = readStringBytes();

    // readStringBytes stops at the first zero, so the length test rejects both a shorter tag and a
    // longer one with the same start.
    if (tag.length != 7 || std::memcmp (tag.text, "#bundle", 7) != 0)
        throw juce::OSCFormatError ("OSC input stream format error: bundle does not start with string '#bundle'");

    juce::OSCBundle bundle (readTimeTag());
    size_t bytesRead = 16;

    // bytesRead counts the header and, for each element, its size field and content.
    while (bytesRemaining() > 0 && bytesRead < maxBytesToRead)
    {
        const auto elementStart = input.getPosition();

        checkBytesAvailable (4, "OSC input stream exhausted while reading bundle element size");
        const auto sizeField = readInt32();

        // Sizes 0 to 3 are rejected, which also keeps elementSize - 4 below from wrapping for
        // non-negative fields.
        if (static_cast<juce::uint32> (sizeField) < 4)
            throw juce::OSCFormatError ("OSC input stream format error: invalid bundle element size");

        const auto elementSize = elementSizeFromField (sizeField);
        // Makes sure the whole element is present, then peeks at its first byte to choose the
        // reader.
        const auto kind = checkElementStart (elementSize);
        const auto contentStart = input.getPosition();

        if (kind == ElementKind::message)
        {
            auto message = readMessage();
            checkElementContentSize (contentStart, elementSize);
            appendElement (bundle, std::move (message));
        }
        else
        {
            auto nestedBundle = readBundle (elementSize - 4);
            checkElementContentSize (contentStart, elementSize);
            appendElement (bundle, std::move (nestedBundle));
        }

        // elementStart was taken before the size field, so those 4 bytes are counted too.
        bytesRead += static_cast<size_t> (input.getPosition() - elementStart);
    }

    return bundle;
}

juce::String OSCInputStream::readString()
{
    const auto bytes = readStringBytes();

    if (! isValidUtf8 (bytes.text, bytes.length))
        throw juce::OSCFormatError ("OSC input stream format error: string is not valid UTF-8");

    // String's own character type is UTF-8, so this copies the bytes as they are.
    return juce::String (juce::CharPointer_UTF8 (bytes.text), juce::CharPointer_UTF8 (bytes.text + bytes.length));
}

void OSCInputStream::readPaddingZeros (size_t fieldLength)
{
    // Example: fieldLength 5 gives (4 - 1) % 4 = 3 zeros, while fieldLength 8 gives (4 - 0) % 4 =
    // 0; each padding byte must exist and be zero.
    for (auto numZeros = (4 - fieldLength % 4) % 4; numZeros > 0; --numZeros)
    {
        if (bytesRemaining() == 0 || *readPointer() != 0)
            throw juce::OSCFormatError ("OSC input stream format error: missing padding zeros");

        skip (1);
    }
}

void OSCInputStream::checkBytesAvailable (juce::int64 requiredBytes, const char* message)
{
    // Both sides are compared as signed 64-bit numbers, so a negative requiredBytes never throws
    // here, as the size checks around elementSizeFromField expect.
    if (static_cast<juce::int64> (bytesRemaining()) < requiredBytes)
        throw juce::OSCFormatError (message);
}

//==============================================================================
OSCInputStream::ElementKind OSCInputStream::checkElementStart (size_t elementSize)
{
    checkBytesAvailable (static_cast<juce::int64> (elementSize),
                         "OSC input stream exhausted while reading bundle element content");

    // A bundle element's size is at least 4 and a datagram's length is at least 1 here, so a
    // byte remains to look at; a reader asked for an empty element finds none.
    if (bytesRemaining() > 0)
    {
        // A message starts with its address pattern and a bundle with "#bundle"; each reader
        // checks the rest of that start itself.
        if (*readPointer() == '/')
            return ElementKind::message;

        if (*readPointer() == '#')
            return ElementKind::bundle;
    }

    throw juce::OSCFormatError ("OSC input stream: invalid bundle element content");
}

void OSCInputStream::checkElementContentSize (juce::int64 contentStart, size_t elementSize)
{
    // For the outermost element, elementSize is the datagram's length, so trailing bytes after a
    // valid element are an error too.
    if (static_cast<size_t> (input.getPosition() - contentStart) != elementSize)
        throw juce::OSCFormatError ("OSC input stream format error: wrong element content size encountered while reading");
}

juce::OSCMessage OSCInputStream::readMessage()
{
    // readString has already checked the UTF-8 when the pattern is built from it.
    const juce::OSCAddressPattern addressPattern (readString());

    // The comma, the terminator and padding take at least 4 bytes, so this also guards the peek
    // below.
    checkBytesAvailable (4, "OSC input stream exhausted while reading type tag string");

    if (*readPointer() != ',')
        throw juce::OSCFormatError ("OSC input stream format error: expected type tag string");

    skip (1);

    // The tags are used where they stand in the datagram rather than collected.
    const auto* const tags = readPointer();
    size_t numTags = 0;

    // Every tag is checked before any argument is read, so a datagram without a terminator throws
    // here.
    for (;;)
    {
        if (bytesRemaining() == 0)
            throw juce::OSCFormatError ("OSC input stream exhausted while reading type tag string");

        const auto tag = *readPointer();
        skip (1);

        if (tag == 0)
            break;

        if (! isAcceptedTypeTag (tag))
            throw juce::OSCFormatError ("OSC input stream format error: encountered unsupported type tag");

        ++numTags;
    }

    // The field is the comma, the tags and the terminator. Example: ",if" plus a zero is 4 bytes
    // and needs no padding, while ",i" plus a zero is 3 and needs one.
    readPaddingZeros (numTags + 2);

    juce::OSCMessage message (addressPattern);

    // tags points into the caller's buffer, which stays in place while the arguments are read
    // after it.
    for (size_t i = 0; i < numTags; ++i)
    {
        switch (tags[i])
        {
            case 'i':
                message.addInt32 (readInt32());
                break;

            case 'f':
                message.addFloat32 (readFloat32());
                break;

            case 's':
                message.addString (readString());
                break;

            case 'b':
            {
                checkBytesAvailable (4, "OSC input stream exhausted while reading blob");
                // The size is read as a signed 32-bit number, so a top bit that is set makes it
                // negative and is rejected.
                const auto length = static_cast<juce::int32> (readUint32Unchecked());

                if (length < 0)
                    throw juce::OSCFormatError ("OSC input stream format error: negative blob length");

                checkBytesAvailable (length, "OSC input stream exhausted before reaching end of blob");
                // The blob is copied out because the message must outlive the datagram's buffer.
                juce::MemoryBlock blob (readPointer(), static_cast<size_t> (length));
                skip (static_cast<size_t> (length));
                // Example: a 5-byte blob is followed by 3 zero bytes.
                readPaddingZeros (static_cast<size_t> (length));
                message.addBlob (std::move (blob));
                break;
            }

            case 'r':
                message.addColour (readColour());
                break;

            default:
                // isAcceptedTypeTag already filtered the tags, so this is reached only if that
                // list and this switch disagree.
                jassertfalse;
                throw juce::OSCInternalError ("OSC input stream: internal error while reading message argument");
        }
    }

    return message;
}

OSCInputStream::StringBytes OSCInputStream::readStringBytes()
{
    // A padded string takes a multiple of four bytes, at least 4, even when empty.
    checkBytesAvailable (4, "OSC input stream exhausted while reading string");

    const auto* const text = readPointer();
    const auto available = bytesRemaining();
    // memchr looks no further than the datagram's end, so an unterminated string is found without
    // reading past it.
    const auto* const terminator = static_cast<const char*> (std::memchr (text, 0, available));

    if (terminator == nullptr)
    {
        skip (available);
        throw juce::OSCFormatError ("OSC input stream exhausted before finding null terminator of string");
    }

    const auto length = static_cast<size_t> (terminator - text);
    // Example: "/a" has length 2, so 3 bytes are skipped, then one padding zero brings the field
    // to 4.
    skip (length + 1);
    readPaddingZeros (length + 1);
    return { text, length };
}

juce::int32 OSCInputStream::readInt32()
{
    checkBytesAvailable (4, "OSC input stream exhausted while reading int32");
    // The big-endian unsigned value is reinterpreted as a two's complement int32.
    return static_cast<juce::int32> (readUint32Unchecked());
}

float OSCInputStream::readFloat32()
{
    checkBytesAvailable (4, "OSC input stream exhausted while reading float");
    const auto bits = readUint32Unchecked();
    float value;
    // memcpy takes the bit pattern as a float without breaking aliasing rules.
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

juce::OSCColour OSCInputStream::readColour()
{
    checkBytesAvailable (4, "OSC input stream exhausted while reading colour");
    return juce::OSCColour::fromInt32 (readUint32Unchecked());
}

juce::OSCTimeTag OSCInputStream::readTimeTag()
{
    checkBytesAvailable (8, "OSC input stream exhausted while reading time tag");
    // The 8 bytes are read as one big-endian 64-bit value and passed whole to the time tag.
    const auto rawTimeTag = juce::ByteOrder::bigEndianInt64 (readPointer());
    skip (8);
    return juce::OSCTimeTag (rawTimeTag);
}

juce::uint32 OSCInputStream::readUint32Unchecked()
{
    // Callers check first that 4 bytes remain; this only reads and advances.
    const auto value = juce::ByteOrder::bigEndianInt (readPointer());
    skip (4);
    return value;
}

const char* OSCInputStream::readPointer()
{
    // The stream was built without keeping a copy, so this points into the caller's bytes.
    return static_cast<const char*> (input.getData()) + input.getPosition();
}

size_t OSCInputStream::bytesRemaining()
{
    // Every skip follows a check of what remains, so the position never passes the data size and
    // this cannot wrap.
    return input.getDataSize() - static_cast<size_t> (input.getPosition());
}

void OSCInputStream::skip (size_t numBytes)
{
    input.setPosition (input.getPosition() + static_cast<juce::int64> (numBytes));
}

//==============================================================================
class OSCReceiverWithRemoteIP::Pimpl : private SharedReceiveThread::Client
{
public:
    using MessageLoopListener = OSCReceiverWithRemoteIP::Listener<OSCReceiverWithRemoteIP::MessageLoopCallback>;
    using RealtimeListener = OSCReceiverWithRemoteIP::Listener<OSCReceiverWithRemoteIP::RealtimeCallback>;

    Pimpl() = default;

    ~Pimpl() override
    {
        // Leaves the shared receive thread before the members it calls into are destroyed.
        disconnect();
    }

    //==============================================================================
    void connectToSocket (juce::DatagramSocket& newSocket)
    {
        // Leaves any earlier socket first, so this receiver is registered with one socket at a
        // time.
        disconnect();
        // Not owned, so disconnect forgets this socket without shutting it down.
        socket.setNonOwned (&newSocket);
        // From here on, datagramArrived can run on the shared receive thread.
        engine->receiving.add (newSocket, *this);
    }

    void disconnect()
    {
        if (socket == nullptr)
            return;

        // Deregisters before the socket is forgotten, so the receive thread stops using it first.
        engine->receiving.remove (*this);

        // Only an owned socket is shut down; one handed to connectToSocket stays open for its
        // owner.
        if (socket.willDeleteObject())
            socket->shutdown();

        socket.reset();
    }

    //==============================================================================
    void addListener (MessageLoopListener* listenerToAdd)
    {
        listeners.add (listenerToAdd);
        // Updated after each change to the list, so the receive thread reads only this flag and
        // never the list.
        hasMessageLoopListeners = ! listeners.isEmpty();
    }

    void removeListener (MessageLoopListener* listenerToRemove)
    {
        listeners.remove (listenerToRemove);
        hasMessageLoopListeners = ! listeners.isEmpty();
    }

    void addListener (RealtimeListener* listenerToAdd)
    {
        realtimeListeners.add (listenerToAdd);
    }

    void removeListener (RealtimeListener* listenerToRemove)
    {
        realtimeListeners.remove (listenerToRemove);
    }

    void registerFormatErrorHandler (FormatErrorHandler handler)
    {
        // The receive thread reads the handler without a lock.
        jassert (socket == nullptr);
        formatErrorHandler = std::move (handler);
    }

    void setRealtimeFilter (RealtimeFilter filter)
    {
        // The receive thread reads the filter without a lock.
        jassert (socket == nullptr);
        realtimeFilter = std::move (filter);
    }

private:
    //==============================================================================
    void datagramArrived (const char* data, size_t size, const juce::String& senderIPAddress, int senderPort) override
    {
        // Datagrams shorter than 4 bytes are dropped without reaching the format error handler;
        // the length of at least 1 is what checkElementStart relies on.
        if (size >= 4)
            handleBuffer (data, size, senderIPAddress, senderPort);
    }

    void handleBuffer (const char* data, size_t dataSize, const juce::String& senderIPAddress, int senderPort)
    {
        MessageMailbox::ItemPtr message;

        try
        {
            // The Item constructor decodes the whole datagram and throws juce::OSCFormatError on
            // any deviation.
            message = new MessageMailbox::Item (data, dataSize, senderIPAddress, senderPort);
        }
        catch (const juce::OSCFormatError&)
        {
            // The handler gets the undecoded bytes, with the size narrowed to int.
            if (formatErrorHandler != nullptr)
                formatErrorHandler (data, static_cast<int> (dataSize));

            return;
        }

        // Realtime listeners see every decoded message and bundle, before the filter runs.
        callListeners (realtimeListeners, *message);

        // The filter sees only messages; bundles always continue to the mailbox.
        if (realtimeFilter != nullptr && message->content.isMessage() && realtimeFilter (message->content.getMessage(), senderIPAddress))
            return;

        // With no message-loop listeners, nothing is filed and nothing is posted.
        if (hasMessageLoopListeners)
            mailbox.add (std::move (message));
    }

    // GCC 12 takes the list's iterator, which unlinks itself when it ends, for a dangling pointer.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdangling-pointer")

    template <typename ListenerListType>
    static void callListeners (ListenerListType& listenerList, const MessageMailbox::Item& message)
    {
        // The item is held by its caller throughout, so these references stay valid during every
        // listener call.
        const auto& content = message.content;
        const auto& senderIPAddress = message.senderIPAddress;
        const auto senderPort = message.senderPort;

        if (content.isMessage())
        {
            const auto& oscMessage = content.getMessage();
            listenerList.call ([&] (auto& l) { l.oscMessageReceived (oscMessage, senderIPAddress, senderPort); });
        }
        else
        {
            const auto& bundle = content.getBundle();
            listenerList.call ([&] (auto& l) { l.oscBundleReceived (bundle, senderIPAddress, senderPort); });
        }
    }

    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    //==============================================================================
    juce::ListenerList<MessageLoopListener> listeners;

    // Locked, because listeners may come and go on the message thread while this list is
    // called on the receiver thread.
    juce::ListenerList<RealtimeListener, juce::Array<RealtimeListener*, juce::CriticalSection>> realtimeListeners;

    // Each receiver holds the shared engine, so all receivers in the process share one instance
    // and one receive thread.
    juce::SharedResourcePointer<StationEngine> engine;
    juce::OptionalScopedPointer<juce::DatagramSocket> socket;
    FormatErrorHandler formatErrorHandler;
    RealtimeFilter realtimeFilter;

    // The message-loop list stays on the message thread; the receiver thread only needs to
    // know whether posting is worth it.
    std::atomic<bool> hasMessageLoopListeners { false };

    // Message thread: the station's grabs and releases keep their place among the values.
    MessageMailbox mailbox { [this] (const MessageMailbox::Item& item) { callListeners (listeners, item); },
                             StationProtocol::isTouch };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Pimpl)
};

//==============================================================================
OSCReceiverWithRemoteIP::OSCReceiverWithRemoteIP() : pimpl (std::make_unique<Pimpl>()) {}

OSCReceiverWithRemoteIP::~OSCReceiverWithRemoteIP()
{
    // The Pimpl destructor disconnects, which needs to happen on the message thread like every
    // other call here.
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl.reset();
}

void OSCReceiverWithRemoteIP::connectToSocket (juce::DatagramSocket& socketToUse)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->connectToSocket (socketToUse);
}

void OSCReceiverWithRemoteIP::disconnect()
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->disconnect();
}

void OSCReceiverWithRemoteIP::addListener (Listener<MessageLoopCallback>* listenerToAdd)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->addListener (listenerToAdd);
}

void OSCReceiverWithRemoteIP::addListener (Listener<RealtimeCallback>* listenerToAdd)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->addListener (listenerToAdd);
}

void OSCReceiverWithRemoteIP::removeListener (Listener<MessageLoopCallback>* listenerToRemove)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->removeListener (listenerToRemove);
}

void OSCReceiverWithRemoteIP::removeListener (Listener<RealtimeCallback>* listenerToRemove)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->removeListener (listenerToRemove);
}

void OSCReceiverWithRemoteIP::registerFormatErrorHandler (FormatErrorHandler handler)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->registerFormatErrorHandler (std::move (handler));
}

void OSCReceiverWithRemoteIP::setRealtimeFilter (RealtimeFilter filter)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->setRealtimeFilter (std::move (filter));
}
