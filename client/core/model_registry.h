// The six long-lived models every screen shares, created once by AppContext from its parts and looked up by type.
// The registry owns them; screens hold references only. UI thread only.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/base/base_model.h"

class AppContext;

class ModelRegistry {
public:
    // The models are given the parts of `context` built before the registry (they outlive it); `socksPort` is where
    // the engine listens.
    ModelRegistry(const AppContext& context, quint16 socksPort);
    ~ModelRegistry();
    ModelRegistry(const ModelRegistry&) = delete;
    ModelRegistry& operator=(const ModelRegistry&) = delete;

    template <typename Model> Model& get() const {
        for (const auto& model : _models) {
            if (auto* found = qobject_cast<Model*>(model.get())) {
                return *found;
            }
        }
        throw std::logic_error("model not registered");
    }

    // In the order of registration.
    const std::vector<std::unique_ptr<BaseModel>>& models() const { return _models; }

private:
    std::vector<std::unique_ptr<BaseModel>> _models;
};
