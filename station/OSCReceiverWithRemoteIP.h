#pragma once

#include <juce_osc/juce_osc.h>

#include <atomic>
#include <functional>
#include <memory>

//==============================================================================
/**
    Decodes the bytes of one UDP datagram into one OSC 1.0 message or bundle, strictly:
    every length, terminator and padding byte is checked, only the type tags i, f, s, b and r
    are accepted, and the datagram must be consumed exactly. Any deviation throws a
    juce::OSCFormatError with a fixed text.

    The bytes are read in place, neither copied nor owned, and must outlive the reader.
    One reader per datagram; any thread.
*/
class OSCInputStream
{
public:
    /** Creates a reader positioned at the first of the given bytes. Any thread. */
    OSCInputStream (const void* sourceData, size_t sourceDataSize);

    /** Reads one message or bundle that must take exactly elementSize bytes from the current
        position; throws juce::OSCFormatError otherwise. Any thread. */
    juce::OSCBundle::Element readElementWithKnownSize (size_t elementSize);

    /** Reads a bundle, taking elements until maxBytesToRead bytes of it (the header and each
        element's size field included) have been read or the datagram ends; throws
        juce::OSCFormatError. Any thread. */
    juce::OSCBundle readBundle (size_t maxBytesToRead);

    /** Reads a zero-terminated string and its padding, which must be well-formed UTF-8;
        throws juce::OSCFormatError. Any thread. */
    juce::String readString();

    /** Reads and checks the zero bytes that pad a field of the given length to a multiple of
        four bytes; throws juce::OSCFormatError. Any thread. */
    void readPaddingZeros (size_t fieldLength);

    /** Throws juce::OSCFormatError with the given text if fewer than requiredBytes bytes remain.
        Any thread. */
    void checkBytesAvailable (juce::int64 requiredBytes, const char* message);

    /** The deepest nesting of bundles accepted, the outermost bundle counting as one. Deeper
        nesting is a format error, so that neither reading nor copying or destroying what was
        read can exhaust a thread's stack, however small a datagram's elements are. */
    static constexpr int maxBundleNesting = 32;

private:
    //==============================================================================
    enum class ElementKind
    {
        message,
        bundle
    };

    struct StringBytes
    {
        const char* text;
        size_t length;
    };

    ElementKind checkElementStart (size_t elementSize);
    void checkElementContentSize (juce::int64 contentStart, size_t elementSize);
    juce::OSCMessage readMessage();
    StringBytes readStringBytes();
    juce::int32 readInt32();
    float readFloat32();
    juce::OSCColour readColour();
    juce::OSCTimeTag readTimeTag();
    juce::uint32 readUint32Unchecked();

    const char* readPointer();
    size_t bytesRemaining();
    void skip (size_t numBytes);

    //==============================================================================
    juce::MemoryInputStream input;
    int bundleNesting = 0;

    JUCE_DECLARE_NON_COPYABLE (OSCInputStream)
};

//==============================================================================
/**
    Receives OSC over UDP on a socket that its owner created and bound, and hands every message
    and bundle to its listeners together with the sender's IPv4 address text and UDP port. The
    datagrams are read on the one receive thread that all receivers in the process share.

    Datagrams that fail to decode are dropped. Messages posted to the message thread that are
    still queued when the receiver is destroyed are dropped at delivery.
*/
class OSCReceiverWithRemoteIP
{
public:
    /** Creates a receiver without a socket. Message thread. */
    OSCReceiverWithRemoteIP();

    /** Disconnects, then destroys the receiver. Message thread. */
    ~OSCReceiverWithRemoteIP();

    //==============================================================================
    /** Tag for listeners that are called on the message thread. */
    struct MessageLoopCallback
    {
    };

    /** Tag for listeners that are called on the receiver thread as soon as a datagram is
        decoded; they must return quickly. */
    struct RealtimeCallback
    {
    };

    /** Receives messages and bundles with their sender's address; CallbackType chooses the
        thread that calls it. */
    template <typename CallbackType = MessageLoopCallback>
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Called with each message, its sender's IPv4 address text and UDP port. */
        virtual void oscMessageReceived (const juce::OSCMessage& message,
                                         const juce::String& senderIPAddress,
                                         int senderPort) = 0;

        /** Called by the default of the overload below; does nothing by default. */
        virtual void oscBundleReceived (const juce::OSCBundle& bundle)
        {
            juce::ignoreUnused (bundle);
        }

        /** Called with each bundle, its sender's IPv4 address text and UDP port; passes the
            bundle alone to the overload above by default. */
        virtual void oscBundleReceived (const juce::OSCBundle& bundle,
                                        const juce::String& senderIPAddress,
                                        int senderPort)
        {
            juce::ignoreUnused (senderIPAddress, senderPort);
            oscBundleReceived (bundle);
        }
    };

    /** Called on the receiver thread with the raw bytes of each datagram that fails to decode. */
    using FormatErrorHandler = std::function<void (const char* data, int dataSize)>;

    //==============================================================================
    /** Disconnects, then listens on the given bound socket without owning it; the caller keeps
        the socket alive until after disconnect(). Message thread. */
    void connectToSocket (juce::DatagramSocket& socketToUse);

    /** Stops receiving at once and forgets the socket, which stays open; does nothing when not
        connected. Message thread. */
    void disconnect();

    //==============================================================================
    /** Adds a listener called on the message thread; a listener already added is not added
        again. Message thread. */
    void addListener (Listener<MessageLoopCallback>* listenerToAdd);

    /** Adds a listener called on the receiver thread; a listener already added is not added
        again. Message thread. */
    void addListener (Listener<RealtimeCallback>* listenerToAdd);

    /** Removes a listener; one that was not added is ignored. Message thread. */
    void removeListener (Listener<MessageLoopCallback>* listenerToRemove);

    /** Removes a listener; one that was not added is ignored. Message thread. */
    void removeListener (Listener<RealtimeCallback>* listenerToRemove);

    /** Sets the handler for datagrams that fail to decode. Message thread, while disconnected. */
    void registerFormatErrorHandler (FormatErrorHandler handler);

    /** Sees each decoded message and its sender's address on the receive thread before it is
        posted; a message it returns true for is not posted to the message-loop listeners. It
        must return quickly. */
    using RealtimeFilter = std::function<bool (const juce::OSCMessage& message, const juce::String& senderIPAddress)>;

    /** Sets the filter. Message thread, while disconnected. */
    void setRealtimeFilter (RealtimeFilter filter);

private:
    //==============================================================================
    class Pimpl;
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OSCReceiverWithRemoteIP)
};
