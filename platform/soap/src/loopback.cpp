// The in-process loopback transport and its serving side.

#include "cipsoap/loopback.h"

#include "cipsoap/fault.h"

#include "errors.h"
#include "serializerhold.h"

// Carries a call from client to server and back within one process, through memory streams. The
// transport collects the request text, and sendRequest passes it straight to the server's handle,
// which decodes it, runs the handler and returns response or fault text. That text is then offered
// as the response stream. The expected order is beginCall, getRequestStream, sendRequest,
// getResponseStream, closeResponse, endCall.
cipXMLSoapLoopbackServer::cipXMLSoapLoopbackServer(const char* name, cipXMLSoapProxyMap* map,
                                                   Handler handler)
    : mName(name),
      mMap(map),
      mHandler(std::move(handler)),
      mConfig(cipXMLcreateSoapConfigQVX05()) {}

std::string cipXMLSoapLoopbackServer::write(const cipXMLSoapResponse& response) {
    SerializerHold ser;
    ser.s->setConfig(mConfig);
    ser.s->setServerUrl(mName);
    ser.s->setProxyMap(mMap);
    return ser.s->writeSoapResponse(response);
}

std::string cipXMLSoapLoopbackServer::handle(const std::string& request) {
    // Declared outside the try so that the catch block can still use the call's name.
    cipXMLSoapCall call;
    try {
        {
            // This scope ends before the handler runs, and write takes a hold of its own for the
            // reply.
            SerializerHold ser;
            ser.s->setConfig(mConfig);
            ser.s->setServerUrl(mName);
            ser.s->setProxyMap(mMap);
            ser.s->readSoapCall(request, call);
        }
        cipXMLSoapResponse response;
        response.setName(call.getName() + "Response");
        xrcunihandle<xobject> target;
        if (call.getParamCount() > 0) {
            const xany first = call.getParamValues()->get(0);
            if (!first.acceptsObject())
                cipsoap::raise("The first parameter is not an object");
            target = first.toObject();  // the marker 22 gives a null handle
        }
        if (!mHandler)
            cipsoap::raise("No call handler");
        mHandler(target, call, response);
        // Writing inside the try means that a response that fails to serialize with an xthrowable
        // is also answered with a fault.
        return write(response);
    } catch (xthrowable* raw) {
        xcaught<xthrowable> failure(raw);
        // A call named Add gives AddFault; if reading failed before a name was set, plain Fault is
        // used.
        const xstring faultName =
            call.getName().isText() ? call.getName() + "Fault" : xstring("Fault");
        return cipXMLSoapWriteFault(
            failure, faultName, [this](const cipXMLSoapResponse& fault) { return write(fault); });
    }
}

// ---------------------------------------------------------------------------
// Transport
// ---------------------------------------------------------------------------

class cipXMLSoapLoopbackTransport : public cipXMLSoapTransport {
public:
    explicit cipXMLSoapLoopbackTransport(cipXMLSoapLoopbackTransportFactory& f) : mF(f) {}

    bool beginCall(const xstring&) override {
        // No method sets the state back to 0, so a transport serves one call and a second
        // beginCall returns false.
        if (mState != 0)
            return false;
        mState = 1;
        return true;
    }
    btkOStream* getRequestStream(const xstring&) override {
        mRequest.Open(btkGetAsciiSerializer());
        mState = 2;
        return &mRequest;
    }
    int sendRequest() override {
        // A nonzero configured result ends the send before anything is recorded or the server
        // runs.
        if (mF.mSendResult != 0)
            return mF.mSendResult;
        const std::string request = mRequest.GetData();
        mF.mMessages.push_back(request);
        std::string response = mF.mServer.handle(request);
        // Recorded before the filter runs, so the log keeps the server's own text while the caller
        // gets the filtered one.
        mF.mMessages.push_back(response);
        if (mF.mFilter)
            response = mF.mFilter(response);
        mState = 3;
        // A dropped response still reports success: the server has already run the call, and the
        // loss shows only when getResponseStream returns null.
        if (mF.mDrop)
            return 0;
        mResponse.Open(btkGetAsciiSerializer());
        mResponse.Write(response.data(), response.size());
        mHaveResponse = true;
        return 0;
    }
    btkIStream* getResponseStream(xstring* contentType) override {
        if (!mHaveResponse)
            return nullptr;
        if (contentType)
            *contentType = xstring("text/xml");
        mState = 4;
        return &mResponse;
    }
    bool closeResponse() override {
        mResponse.Close();
        mHaveResponse = false;
        mState = 5;
        return true;
    }
    bool endCall() override {
        mState = 6;
        return true;
    }
    void releaseObject(xrcunihandle<xobject>) override {}

private:
    cipXMLSoapLoopbackTransportFactory& mF;
    btkMemStream mRequest;
    btkMemStream mResponse;
    bool mHaveResponse = false;
    int mState = 0;
};

// The transport keeps a reference to this factory, which must therefore outlive it.
cipXMLSoapTransport* cipXMLSoapLoopbackTransportFactory::createTransport() {
    return new cipXMLSoapLoopbackTransport(*this);
}
