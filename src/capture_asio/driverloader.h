#pragma once
// Creating a driver object: the adapter TStdCallAsio that loads a
// driver's shared object with dlopen, asks its factory for the driver interface
// and passes every call through unchanged. The host holds only IStdCallAsio;
// destroying the adapter releases the driver.
//
// Threads: create, call and destroy an adapter on one thread at a time.
#include <memory>
#include <string>

#include "capture_asio/asiodriver.h"
#include "capture_asio/asiolist.h"

namespace kord {

// The driver operations as the host calls them (slots 3 to 23 of the driver interface).
class IStdCallAsio {
public:
    virtual ~IStdCallAsio() = default;
    virtual AsioBool Init(void* sysHandle) = 0;
    virtual void GetDriverName(char* name) = 0;
    virtual int32_t GetDriverVersion() = 0;
    virtual void GetErrorMessage(char* string) = 0;
    virtual AsioError Start() = 0;
    virtual AsioError Stop() = 0;
    virtual AsioError GetChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
    virtual AsioError GetLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;
    virtual AsioError GetBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) = 0;
    virtual AsioError CanSampleRate(AsioSampleRate sampleRate) = 0;
    virtual AsioError GetSampleRate(AsioSampleRate* sampleRate) = 0;
    virtual AsioError SetSampleRate(AsioSampleRate sampleRate) = 0;
    virtual AsioError GetClockSources(TAsioClockSource* clocks, int32_t* numSources) = 0;
    virtual AsioError SetClockSource(int32_t reference) = 0;
    virtual AsioError GetSamplePosition(TAsioSamples* sPos, TAsioTimeStamp* tStamp) = 0;
    virtual AsioError GetChannelInfo(TAsioChannelInfo* info) = 0;
    virtual AsioError CreateBuffers(TAsioBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                    const TAsioCallbacks* callbacks) = 0;
    virtual AsioError DisposeBuffers() = 0;
    virtual AsioError ControlPanel() = 0;
    virtual AsioError Future(int32_t selector, void* opt) = 0;
    virtual AsioError OutputReady() = 0;
};

class TStdCallAsio final : public IStdCallAsio {
public:
    // Loads `library`, calls its factory with the class identifier and the
    // registry file; `success` is true exactly when a driver interface came back.
    // Never throws: every failure is success = false.
    TStdCallAsio(const TGuid& asioCLSID, const std::string& library, const std::string& registryFile,
                 bool& success);
    ~TStdCallAsio() override;  // releases the driver, then the library
    TStdCallAsio(const TStdCallAsio&) = delete;
    TStdCallAsio& operator=(const TStdCallAsio&) = delete;

    // Why the last creation failed (dlopen text, missing factory ...), for logs.
    const std::string& loadError() const { return loadError_; }

    AsioBool Init(void* sysHandle) override { return drv_->Init(sysHandle); }
    void GetDriverName(char* name) override { drv_->GetDriverName(name); }
    int32_t GetDriverVersion() override { return drv_->GetDriverVersion(); }
    void GetErrorMessage(char* string) override { drv_->GetErrorMessage(string); }
    AsioError Start() override { return drv_->Start(); }
    AsioError Stop() override { return drv_->Stop(); }
    AsioError GetChannels(int32_t* i, int32_t* o) override { return drv_->GetChannels(i, o); }
    AsioError GetLatencies(int32_t* i, int32_t* o) override { return drv_->GetLatencies(i, o); }
    AsioError GetBufferSize(int32_t* mn, int32_t* mx, int32_t* pr, int32_t* gr) override {
        return drv_->GetBufferSize(mn, mx, pr, gr);
    }
    AsioError CanSampleRate(AsioSampleRate r) override { return drv_->CanSampleRate(r); }
    AsioError GetSampleRate(AsioSampleRate* r) override { return drv_->GetSampleRate(r); }
    AsioError SetSampleRate(AsioSampleRate r) override { return drv_->SetSampleRate(r); }
    AsioError GetClockSources(TAsioClockSource* c, int32_t* n) override {
        return drv_->GetClockSources(c, n);
    }
    AsioError SetClockSource(int32_t ref) override { return drv_->SetClockSource(ref); }
    AsioError GetSamplePosition(TAsioSamples* p, TAsioTimeStamp* t) override {
        return drv_->GetSamplePosition(p, t);
    }
    AsioError GetChannelInfo(TAsioChannelInfo* info) override { return drv_->GetChannelInfo(info); }
    AsioError CreateBuffers(TAsioBufferInfo* b, int32_t n, int32_t size, const TAsioCallbacks* cb) override {
        return drv_->CreateBuffers(b, n, size, cb);
    }
    AsioError DisposeBuffers() override { return drv_->DisposeBuffers(); }
    AsioError ControlPanel() override { return drv_->ControlPanel(); }
    AsioError Future(int32_t selector, void* opt) override { return drv_->Future(selector, opt); }
    AsioError OutputReady() override { return drv_->OutputReady(); }

private:
    void* lib_ = nullptr;
    IAsioDriver* drv_ = nullptr;
    std::string loadError_;
};

// The create-driver operation: yields the driver interface of a list entry, or
// nothing. True exactly when the interface was obtained; every error inside
// counts as failure. `error` (optional) receives the reason.
bool CreateAsioDriver(const TDavAsioDriverDescription& entry, std::unique_ptr<IStdCallAsio>& driver,
                      std::string* error = nullptr);

}  // namespace kord
