// The image manager's cache policy: age and size tuning after each frame, the sharing of each
// renderer's memory budget between the managers that use it, purging, and the statistics.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXHostTime.h"
#include "image/VXImageBuffer.h"
#include "image/VXImageManager.h"
#include "image/VXImageManagerMemory.h"
#include "image/VXProviderImageCache.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "render/VXResourcePool.h"
#include "render/VXZGLContext.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// What a renderer gets when the machine's memory cannot be read.
constexpr double kFallbackBudget = 256.0 * kMiB;

std::string& memoryInfoPath() {
    static auto* path = new std::string("/proc/meminfo");  // never destroyed: managers outlive main
    return *path;
}

// Renderer identifier → budget; guarded by the framework lock.
std::map<int64_t, double>& budgets() {
    static auto* table = new std::map<int64_t, double>();
    return *table;
}

// Renderer identifier → the sum of the latest declarations of its managers. The tables are never
// destroyed: a manager held by a host's global withdraws its declarations after main returns.
std::mutex& requestedLock() {
    static auto* lock = new std::mutex();
    return *lock;
}
std::map<int64_t, double>& requestedTotals() {
    static auto* table = new std::map<int64_t, double>();
    return *table;
}

bool debugPurging() { return (GFDebuggingLevel() & 32) != 0; }

}  // namespace

bool detail::VXParseMemoryStatistics(const std::string& text, uint64_t* physical, uint64_t* wired) {
    uint64_t total = 0, unevictable = 0, unreclaimable = 0;
    bool haveTotal = false, haveUnevictable = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        char name[64] = {};
        unsigned long long kib = 0;
        if (std::sscanf(line.c_str(), "%63[^:]: %llu", name, &kib) != 2) continue;
        if (kib > UINT64_MAX / 1024) return false;
        const uint64_t bytes = uint64_t(kib) * 1024;
        if (std::strcmp(name, "MemTotal") == 0) {
            total = bytes;
            haveTotal = true;
        } else if (std::strcmp(name, "Unevictable") == 0) {
            unevictable = bytes;
            haveUnevictable = true;
        } else if (std::strcmp(name, "SUnreclaim") == 0) {
            unreclaimable = bytes;
        }
    }
    if (!haveTotal || !haveUnevictable || total == 0) return false;
    if (physical) *physical = total;
    if (wired) *wired = std::min(total, unevictable + unreclaimable);
    return true;
}

bool detail::VXGetMemoryStatistics(uint64_t* physical, uint64_t* wired) {
    std::ifstream in(memoryInfoPath());
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    uint64_t fromFile = 0, pinned = 0;
    if (!VXParseMemoryStatistics(text.str(), &fromFile, &pinned)) return false;
    // The page count of the system is the primary answer; the file's total stands in for it.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    const uint64_t system = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : fromFile;
    if (physical) *physical = system;
    if (wired) *wired = std::min(system, pinned);
    return true;
}

void detail::VXSetMemoryInfoPathForTesting(const std::string& path) { memoryInfoPath() = path; }

double detail::VXComputeHostMemoryBudget() {
    const double configured = KsUserDefaults::standard().doubleForKey("VXMaximumCacheRAM");
    if (configured > 0) return configured * kMiB;
    uint64_t physical = 0, wired = 0;
    if (!VXGetMemoryStatistics(&physical, &wired)) {
        GFLog("%@: Failed reading the machine's memory from %@, using %.1fMb", "VXImageManager",
              memoryInfoPath().c_str(), kFallbackBudget / kMiB);
        return kFallbackBudget;
    }
    return double(physical - wired) / 3.0;
}

void detail::VXSetMaximumAvailableMemoryForTesting(int64_t rendererID, double bytes) {
    GFNodeManager::lock();
    if (bytes > 0)
        budgets()[rendererID] = bytes;
    else
        budgets().erase(rendererID);
    GFNodeManager::unlock();
}

double detail::VXRequestedMemoryForRenderer(int64_t rendererID) {
    std::lock_guard<std::mutex> hold(requestedLock());
    auto found = requestedTotals().find(rendererID);
    return found == requestedTotals().end() ? 0.0 : found->second;
}

namespace {

struct RendererFacts {
    bool accelerated = false;
    int64_t videoMemory = 0;
};

// What the renderer info of all displays says of a renderer; nothing when none has its ID.
std::optional<RendererFacts> rendererFacts(int64_t rendererID) {
    Ref<ZGLRendererInfo> info;
    GLint count = 0;
    if (ZGLQueryRendererInfo(~GLuint(0), &info, &count) != kZGLNoError) return std::nullopt;
    for (GLint i = 0; i < count; ++i) {
        GLint id = 0, accelerated = 0, memory = 0;
        if (ZGLDescribeRenderer(info.get(), i, kZGLRPRendererID, &id) != kZGLNoError || id != rendererID) continue;
        ZGLDescribeRenderer(info.get(), i, kZGLRPAccelerated, &accelerated);
        ZGLDescribeRenderer(info.get(), i, kZGLRPVideoMemory, &memory);
        return RendererFacts{accelerated != 0, memory};
    }
    return std::nullopt;
}

}  // namespace

double VXImageManager::_maximumAvailableMemoryForRendererID(int64_t rendererID) {
    GFNodeManager::lock();
    KsScopeExit unlock([] { GFNodeManager::unlock(); });
    if (auto found = budgets().find(rendererID); found != budgets().end()) return found->second;
    double budget = 0;
    std::string name;
    if (rendererID == 0) {
        name = "CPU";
        budget = detail::VXComputeHostMemoryBudget();
    } else {
        name = "GPU";
        const double configured = KsUserDefaults::standard().doubleForKey("VXMaximumCacheVRAM");
        if (configured > 0) {
            budget = configured * kMiB;
        } else {
            // The renderer's facts, without a context of its own: making one costs as much as a frame.
            std::optional<RendererFacts> facts = rendererFacts(rendererID);
            if (!facts)
                GFThrowException(staticClass(),
                                 "_maximumAvailableMemoryForRendererID:", KsInternalInconsistencyException,
                                 "Inconsistent state");
            if (facts->accelerated && facts->videoMemory > 0) {
                budget = double(facts->videoMemory) / 4.0;
            } else {
                uint64_t physical = 0;
                budget = detail::VXGetMemoryStatistics(&physical, nullptr) ? double(physical) / 16.0 : kFallbackBudget;
            }
            name = KsFormat("renderer 0x%08X", unsigned(rendererID));
        }
    }
    budgets()[rendererID] = budget;
    if (GFDebuggingLevel() & 2)
        GFDebug("%@: Maximum available memory for \"%@\" is %.1fMb", "VXImageManager", name.c_str(), budget / kMiB);
    return budget;
}

void VXImageManager::readBudgets() {
    if (context_) {
        // The renderers come from the pixel format: no context of this thread is needed for them.
        VXZGLContext* probe = context_.get();
        virtualScreenCount_ = std::min<uint64_t>(context_->virtualScreenCount(), 8);
        for (uint64_t screen = 0; screen < virtualScreenCount_; ++screen) {
            rendererID_[screen] = probe->rendererIDForVirtualScreen(screen);
            requestedVRAM_[screen] = 0;
            maximumAvailableVRAM_[screen] = _maximumAvailableMemoryForRendererID(rendererID_[screen]);
        }
    }
    requestedRAM_ = 0;
    maximumAvailableRAM_ = _maximumAvailableMemoryForRendererID(0);
}

double VXImageManager::availableMemoryForRequestedMemory(double requested, uint32_t type, uint64_t virtualScreen) {
    if (type > 1 || (type == 1 && virtualScreen >= 8))
        GFThrowException(this,
                         "availableMemoryForRequestedMemory:ofType:virtualScreen:", KsInternalInconsistencyException,
                         "Inconsistent state");
    const int64_t renderer = type == 1 ? rendererID_[virtualScreen] : 0;
    double& last = type == 1 ? requestedVRAM_[virtualScreen] : requestedRAM_;
    double total = 0, mine = 0;
    {
        std::lock_guard<std::mutex> hold(requestedLock());
        std::map<int64_t, double>& totals = requestedTotals();
        auto found = totals.find(renderer);
        const double current = found == totals.end() ? 0.0 : found->second;
        if (requested < 0) {
            total = current;
            mine = last;
        } else {
            total = current + requested - last;
            if (std::fabs(total) < 0.5) total = 0;  // sums of doubles come back to 0 within rounding
            last = requested;
            mine = requested;
            if (total == 0)
                totals.erase(renderer);
            else
                totals[renderer] = total;
        }
    }
    const double budget = renderer != 0 ? maximumAvailableVRAM_[virtualScreen] : maximumAvailableRAM_;
    return total == 0 ? budget : budget * mine / total;
}

// --- reclaiming ----------------------------------------------------------------------------------

void VXImageManager::noteKeyedEntry(VXImageBuffer* source, uint64_t identifier, const VXMD5& digest, bool texture) {
    std::lock_guard<std::mutex> hold(keyedSourcesMutex_);
    KeyedSource& record = keyedSources_[identifier];
    if (!record.watch) record.watch = source->identifierWatch();
    std::vector<VXMD5>& digests = texture ? record.textureDigests : record.conversionDigests;
    if (std::find(digests.begin(), digests.end(), digest) == digests.end()) digests.push_back(digest);
}

namespace {

bool digestLess(const VXMD5& a, const VXMD5& b) { return std::memcmp(&a, &b, sizeof a) < 0; }

// Selects the entries whose second digest is in the sorted list `userInfo`.
float retiredDigestFilter(KsObject*, const VXMD5* md5List, void* userInfo, const VXResourceInfo* info) {
    if (!md5List || !info || info->md5Count < 2) return 0;
    const auto* retired = static_cast<const std::vector<VXMD5>*>(userInfo);
    return std::binary_search(retired->begin(), retired->end(), md5List[1], digestLess) ? 1.0f : 0.0f;
}

void removeRetired(VXCache* cache, std::vector<VXMD5>& retired) {
    if (!cache || retired.empty()) return;
    std::sort(retired.begin(), retired.end(), digestLess);
    if (Ref<VXCache> dead = cache->subcacheUsingFilteringFunction(retiredDigestFilter, &retired, nullptr))
        dead->removeAllResources();
}

}  // namespace

void VXImageManager::dropUnreachableEntries() {
    std::vector<VXMD5> conversions, textures;
    {
        std::lock_guard<std::mutex> hold(keyedSourcesMutex_);
        for (auto i = keyedSources_.begin(); i != keyedSources_.end();) {
            if (i->second.watch->load(std::memory_order_acquire) == i->first) {
                ++i;
                continue;
            }
            conversions.insert(conversions.end(), i->second.conversionDigests.begin(),
                               i->second.conversionDigests.end());
            textures.insert(textures.end(), i->second.textureDigests.begin(), i->second.textureDigests.end());
            i = keyedSources_.erase(i);
        }
    }
    // Conversions first: the textures they let go of come back to the pool under retired keys.
    removeRetired(conversionCache_.get(), conversions);
    removeRetired(texturePool_.get(), textures);
}

void VXImageManager::reclaimResources() {
    if (context_) context_->reclaimResources();
    dropUnreachableEntries();
    if (defaultCacheClass_ && conversionCache_) {
        if (reclaimResourcesTimestamp_ == 0 || VXHostTime() - reclaimResourcesTimestamp_ > 0.033) optimizeCaches();
    } else {
        for (VXCache* cache :
             {static_cast<VXCache*>(providerImageCache_.get()), conversionCache_.get(),
              static_cast<VXCache*>(texturePool_.get()), static_cast<VXCache*>(textureBufferPool_.get()),
              static_cast<VXCache*>(pixelBufferPool_.get())})
            if (cache) cache->collectResources();
    }
    for (VXCache* cache : {representationCache_.get(), sequenceCache_.get(), imageCache_.get()})
        if (cache) cache->collectResources();
}

void VXImageManager::optimizeCaches() {
    if (!defaultCacheClass_ || !conversionCache_) return;
    if (reclaimResourcesTimestamp_ == 0) reclaimResourcesTimestamp_ = VXHostTime() - 0.5;
    // The five tracked caches, numbered as in the statistics.
    VXCache* tracked[5] = {textureBufferPool_.get(), texturePool_.get(), providerImageCache_.get(),
                           conversionCache_.get(), pixelBufferPool_.get()};
    for (int i = 0; i < 5; ++i) {
        VXCache* cache = tracked[i];
        if (!cache) continue;
        const double sigma = cache->standardDeviation();
        double age = sigma * std::sqrt(2.0) / ageConfidence_;
        if (!std::isfinite(age) || age < 0.03) age = 0.03;
        if (age > 5.0) age = 5.0;
        cache->setMaximumAge(age);
        cache->_collectResourcesForAge();
        if (debugPurging()) GFDebug("%@: Cache %i: Age=%fs (d=%f)", this, i, age, sigma);
    }
    reclaimResourcesTimestamp_ = VXHostTime();
    memoryPass(0, 0);
    for (uint64_t screen = 0; screen < virtualScreenCount_; ++screen) memoryPass(1, screen);
}

void VXImageManager::memoryPass(uint32_t type, uint64_t virtualScreen) {
    const uint64_t zero = 0, four = 4;
    std::vector<Ref<VXCache>> caches;
    auto pixelsOf = [&](VXCache* cache) -> Ref<VXCache> {
        return cache ? cache->subcacheMatchingMd5List(&kVXNullMD5, &four, 1) : nullptr;
    };
    const VXMD5 screen = VXVirtualScreenMD5(virtualScreen);
    auto texturesOf = [&](VXCache* cache) -> Ref<VXCache> {
        if (!cache) return nullptr;
        Ref<VXCache> textures = cache->subcacheUsingFilteringFunction(VXTextureBufferFilterFunction, nullptr, nullptr);
        return textures ? textures->subcacheMatchingMd5List(&screen, &zero, 1) : nullptr;
    };
    if (type == 0) {
        caches = {Ref<VXCache>(pixelBufferPool_.get()), pixelsOf(providerImageCache_.get()),
                  pixelsOf(conversionCache_.get())};
    } else {
        caches = {textureBufferPool_ ? textureBufferPool_->subcacheMatchingMd5List(&screen, &zero, 1) : nullptr,
                  texturePool_ ? texturePool_->subcacheMatchingMd5List(&screen, &zero, 1) : nullptr,
                  texturesOf(providerImageCache_.get()), texturesOf(conversionCache_.get()),
                  pixelBufferPool_ ? pixelBufferPool_->subcacheMatchingMd5List(&screen, &zero, 1) : nullptr};
    }
    std::vector<double> sizes(caches.size(), 0);
    double total = 0;
    for (size_t i = 0; i < caches.size(); ++i) {
        if (!caches[i]) continue;
        sizes[i] = caches[i]->totalSize();
        total += sizes[i];
    }
    double available = std::trunc(availableMemoryForRequestedMemory(total, type, virtualScreen));
    if (!(available > 0)) available = 0;
    const char* kind = type == 0 ? "RAM" : "VRAM";
    for (size_t i = 0; i < caches.size(); ++i) {
        VXCache* cache = caches[i].get();
        if (!cache) continue;
        // Nothing needed, nothing to scale: the ratio stays 1 (and never divides by zero).
        const double ratio = total > 0 ? std::min(1.0, available / total) : 1.0;
        const double limit = std::max(1.0, std::trunc(sizes[i] * ratio));
        cache->setMaximumSize(uint64_t(limit));
        cache->_collectResourcesForSize();
        const double now = cache->totalSize();
        total += now - sizes[i];
        if (debugPurging()) GFDebug("%@: Cache %i of type %@: %f/%f", this, int(i), kind, now / kMiB, limit / kMiB);
    }
    if (debugPurging()) GFDebug("%@: Totalsize %@: %f", this, kind, total / kMiB);
}

void VXImageManager::purgeResources() {
    if (context_) context_->purgeResources();
    for (VXCache* cache :
         {static_cast<VXCache*>(providerImageCache_.get()), representationCache_.get(), conversionCache_.get(),
          sequenceCache_.get(), imageCache_.get(), static_cast<VXCache*>(texturePool_.get()),
          static_cast<VXCache*>(textureBufferPool_.get()), static_cast<VXCache*>(pixelBufferPool_.get())})
        if (cache) cache->removeAllResources();
}

void VXImageManager::registerClient(KsObject* client) {
    if (!client)
        GFThrowException(this, "registerClient:", KsGenericException, "Argument \"%s\" cannot be null", "client");
    std::lock_guard<std::mutex> hold(managerMutex_);
    clients_.push_back(client);
}

void VXImageManager::unregisterClient(KsObject* client) {
    if (!client)
        GFThrowException(this, "unregisterClient:", KsGenericException, "Argument \"%s\" cannot be null", "client");
    std::lock_guard<std::mutex> hold(managerMutex_);
    auto found = std::find(clients_.begin(), clients_.end(), client);
    if (found == clients_.end()) return;
    clients_.erase(found);
    if (clients_.empty()) purgeResources();
}

std::vector<KsObject*> VXImageManager::registeredClients() const {
    std::lock_guard<std::mutex> hold(managerMutex_);
    return clients_;
}

// --- statistics ----------------------------------------------------------------------------------

namespace {

// The five counters of a cache: count, size, sum of costs, entries in use, average age.
struct Counters {
    double v[5] = {};
};

Counters countersOf(VXCache* cache, bool purgeable) {
    Counters c;
    if (!cache) return c;
    Ref<VXCache> view(cache);
    if (!purgeable) view = cache->subcacheUsingFilteringFunction(VXPurgeableFilterFunction, nullptr, nullptr);
    if (!view) return c;
    KsBytes bytes = view->performanceCounters();
    if (bytes.size() != sizeof c.v)
        GFThrowException(cache, "performanceCountersForVirtualScreen:purgeable:", KsInternalInconsistencyException,
                         "Inconsistent state");
    std::memcpy(c.v, bytes.data(), sizeof c.v);
    return c;
}

}  // namespace

std::optional<KsBytes> VXImageManager::performanceCountersForVirtualScreen(uint64_t virtualScreen, bool purgeable) {
    if (!defaultCacheClass_ || !conversionCache_ || !context_ || virtualScreen >= virtualScreenCount_)
        return std::nullopt;
    double out[25] = {};
    out[0] = VXHostTime();
    const Counters pool = countersOf(pixelBufferPool_.get(), purgeable);
    out[1] = pool.v[0];
    out[2] = pool.v[1];
    out[3] = pool.v[3];
    out[4] = pool.v[4];
    // 5 to 8: the texture buffer pool's entries of the screen; 9 to 11, the uploaded textures'.
    uint64_t screen = virtualScreen;
    if (textureBufferPool_) {
        const VXMD5 screenKey = VXVirtualScreenMD5(virtualScreen);
        const uint64_t zero = 0;
        Ref<VXCache> mine = textureBufferPool_->subcacheMatchingMd5List(&screenKey, &zero, 1);
        const Counters t = countersOf(mine.get(), purgeable);
        out[5] = t.v[0];
        out[6] = t.v[1];
        out[7] = t.v[3];
        out[8] = t.v[4];
    }
    if (texturePool_) {
        const VXMD5 screenKey = VXVirtualScreenMD5(virtualScreen);
        const uint64_t zero = 0;
        Ref<VXCache> mine = texturePool_->subcacheMatchingMd5List(&screenKey, &zero, 1);
        const Counters t = countersOf(mine.get(), purgeable);
        out[9] = t.v[0];
        out[10] = t.v[1];
        out[11] = t.v[4];
    }
    auto onScreen = [&](VXCache* cache) -> Ref<VXCache> {
        return cache ? cache->subcacheUsingFilteringFunction(VXVirtualScreenFilterFunction, new uint64_t(screen),
                                                             [](void* p) { delete static_cast<uint64_t*>(p); })
                     : nullptr;
    };
    Ref<VXCache> providers = onScreen(providerImageCache_.get()), conversions = onScreen(conversionCache_.get());
    const Counters p = countersOf(providers.get(), purgeable), c = countersOf(conversions.get(), purgeable);
    out[12] = p.v[0];
    out[13] = p.v[1];
    out[14] = p.v[4];
    out[15] = c.v[0];
    out[16] = c.v[1];
    out[17] = c.v[4];
    auto entries = [](VXCache* cache) { return cache ? double(countersOf(cache, true).v[0]) : 0.0; };
    out[18] = entries(representationCache_.get());
    out[19] = entries(sequenceCache_.get());
    out[20] = entries(imageCache_.get());
    const uint64_t four = 4;
    auto pixelPart = [&](VXCache* cache) {
        Ref<VXCache> pixels = cache ? cache->subcacheMatchingMd5List(&kVXNullMD5, &four, 1) : nullptr;
        return pixels ? countersOf(pixels.get(), purgeable).v[1] : 0.0;
    };
    const double providerPixels = pixelPart(providers.get()), conversionPixels = pixelPart(conversions.get());
    out[21] = out[2] + providerPixels + conversionPixels;
    out[22] = out[6] + out[10] + (out[13] - providerPixels) + (out[16] - conversionPixels);
    out[23] = availableMemoryForRequestedMemory(-1, 0, 0);
    out[24] = availableMemoryForRequestedMemory(-1, 1, virtualScreen);
    const auto* bytes = reinterpret_cast<const uint8_t*>(out);
    return KsBytes(bytes, bytes + sizeof out);
}

std::optional<KsBytes> VXImageManager::ageStatisticsForIndex(uint64_t index) {
    if (!defaultCacheClass_ || !conversionCache_) return std::nullopt;
    VXCache* caches[5] = {pixelBufferPool_.get(), textureBufferPool_.get(), texturePool_.get(),
                          providerImageCache_.get(), conversionCache_.get()};
    if (index > 4)
        GFThrowException(this, "ageStatisticsForIndex:", KsInternalInconsistencyException, "Inconsistent state");
    if (!caches[index]) return std::nullopt;
    return caches[index]->ageStatistics();
}

std::optional<std::string> VXImageManager::listResources() {
    if (!defaultCacheClass_ || !conversionCache_) return std::nullopt;
    auto list = [](VXCache* cache) { return cache ? cache->listResources() : std::string(); };
    std::string text;
    text += "Providers " + list(providerImageCache_.get()) + "\n";
    text += "Representations " + list(representationCache_.get()) + "\n";
    text += "Conversions " + list(conversionCache_.get()) + "\n";
    text += "Sequence " + list(sequenceCache_.get()) + "\n";
    text += "Image " + list(imageCache_.get()) + "\n" + "\n";
    text += "Textures " + list(texturePool_.get()) + "\n";
    text += "Texture buffers " + list(textureBufferPool_.get()) + "\n";
    text += "Pixel buffers " + list(pixelBufferPool_.get());
    return text;
}
