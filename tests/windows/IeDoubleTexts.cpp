// SPDX-License-Identifier: GPL-2.0-or-later
// The page double's watch on strings: every BSTR it hands out, and every one the binding made
// for an argument, is noted until the task allocator sees its block freed. A malloc spy tells
// of each allocation and free.
#include "tests/windows/IeDoubleObjects.h"

#include <iterator>

namespace iedouble {

std::string narrow(const std::wstring& wide) {
    std::string out;
    for (wchar_t c : wide) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

TextWatch textWatch;

std::vector<std::string> TextWatch::unfreed() {
    std::vector<std::string> held;
    EnterCriticalSection(&lock_);
    for (const auto& [text, whose] : lent_)
        held.push_back("the string \"" + narrow(std::wstring(text, SysStringLen(text))) + "\" " +
                       whose + " was never freed");
    LeaveCriticalSection(&lock_);
    return held;
}

void TextWatch::forget() {
    EnterCriticalSection(&lock_);
    lent_.clear();
    LeaveCriticalSection(&lock_);
}

void TextWatch::allocated(void* block, SIZE_T size) {
    EnterCriticalSection(&lock_);
    if (block) blocks_[block] = size;
    LeaveCriticalSection(&lock_);
}

void TextWatch::freed(void* block) {
    EnterCriticalSection(&lock_);
    auto it = blocks_.find(block);
    if (it != blocks_.end()) {
        char* begin = static_cast<char*>(block);
        for (auto text = lent_.begin(); text != lent_.end();) {
            char* at = reinterpret_cast<char*>(text->first);
            text = at >= begin && at < begin + it->second ? lent_.erase(text) : std::next(text);
        }
        blocks_.erase(it);
    }
    LeaveCriticalSection(&lock_);
}

void TextWatch::watch(BSTR text, std::string whose) {
    if (!on_ || !text) return;
    EnterCriticalSection(&lock_);
    lent_[text] = std::move(whose);
    LeaveCriticalSection(&lock_);
}

namespace {

HRESULT STDMETHODCALLTYPE spyQuery(IMallocSpy* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy) ? self : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE spyAddRef(IMallocSpy*) {
    return 2;
}
ULONG STDMETHODCALLTYPE spyRelease(IMallocSpy*) {
    return 1;
}
SIZE_T STDMETHODCALLTYPE spyPreAlloc(IMallocSpy*, SIZE_T size) {
    textWatch.pending = size;
    return size;
}
void* STDMETHODCALLTYPE spyPostAlloc(IMallocSpy*, void* block) {
    textWatch.allocated(block, textWatch.pending);
    return block;
}
void* STDMETHODCALLTYPE spyPreFree(IMallocSpy*, void* block, BOOL) {
    textWatch.freed(block);
    return block;
}
void STDMETHODCALLTYPE spyPostFree(IMallocSpy*, BOOL) {}
SIZE_T STDMETHODCALLTYPE spyPreRealloc(IMallocSpy*, void* block, SIZE_T size, void** newBlock,
                                       BOOL) {
    textWatch.freed(block);
    textWatch.pending = size;
    *newBlock = block;
    return size;
}
void* STDMETHODCALLTYPE spyPostRealloc(IMallocSpy*, void* block, BOOL) {
    textWatch.allocated(block, textWatch.pending);
    return block;
}
void* STDMETHODCALLTYPE spyPreGetSize(IMallocSpy*, void* block, BOOL) {
    return block;
}
SIZE_T STDMETHODCALLTYPE spyPostGetSize(IMallocSpy*, SIZE_T size, BOOL) {
    return size;
}
void* STDMETHODCALLTYPE spyPreDidAlloc(IMallocSpy*, void* block, BOOL) {
    return block;
}
int STDMETHODCALLTYPE spyPostDidAlloc(IMallocSpy*, void*, BOOL, int actual) {
    return actual;
}
void STDMETHODCALLTYPE spyPreHeapMinimize(IMallocSpy*) {}
void STDMETHODCALLTYPE spyPostHeapMinimize(IMallocSpy*) {}
IMallocSpyVtbl spyTable = {spyQuery,        spyAddRef,          spyRelease,         spyPreAlloc,
                           spyPostAlloc,    spyPreFree,         spyPostFree,        spyPreRealloc,
                           spyPostRealloc,  spyPreGetSize,      spyPostGetSize,     spyPreDidAlloc,
                           spyPostDidAlloc, spyPreHeapMinimize, spyPostHeapMinimize};
IMallocSpy spy = {&spyTable};

}  // namespace

bool TextWatch::start() {
    if (!registered_) registered_ = SUCCEEDED(CoRegisterMallocSpy(&spy));
    if (!registered_) return false;
    // A string freed must be seen freed, or nothing can be told.
    on_ = true;
    BSTR probe = SysAllocString(L"probe");
    lent(probe, "the probe");
    SysFreeString(probe);
    on_ = unfreed().empty();
    forget();
    return on_;
}

void TextWatch::stop() {
    on_ = false;
    forget();
    // Refused while spied blocks are still out; the allocator then revokes it by itself later.
    if (registered_) CoRevokeMallocSpy();
    registered_ = false;
}

HRESULT giveText(const std::wstring& text, BSTR* out, const char* method) {
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    textWatch.lent(*out, method);
    return *out ? S_OK : E_OUTOFMEMORY;
}

bool textArgument(Obj* object, BSTR text, const char* method) {
    if (!validBstr(text)) {
        object->impl->misuse(std::string(method) + " given something that is not a BSTR");
        return false;
    }
    textWatch.received(text, method);
    return true;
}

}  // namespace iedouble
