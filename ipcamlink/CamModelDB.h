#pragma once
// The camera model base: every camera model the library knows, with its request table.
#include "ipcamlink/CamApi.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ZelIP {

class CCamModel {
public:
    uint32_t ModelID = 0;
    std::string Vendor;
    std::string Series;
    std::string Username;
    std::string Password;
    int32_t PortHTTP = 80;
    int32_t PortRTSP = 554;
    int32_t PortBaseRTP = 20500;
    int32_t TransportKind = 1;
    int32_t HeaderOffset = 15;
    bool UsePost = false;
    CCamApi API;
};

class CCamModelDB {
public:
    // The models' default passwords are settings, not part of the library: passwordOf gives the
    // stored default of a model id (empty when none is stored).
    explicit CCamModelDB(std::function<std::string(uint32_t)> passwordOf = {});

    std::shared_ptr<CCamModel> CreateModel(uint32_t id, const std::string& vendor, const std::string& series,
                                           int32_t transportKind, const std::string& username,
                                           const std::string& password) const;
    std::shared_ptr<CCamModel> CreateDerivedModel(uint32_t id, const std::string& vendor, const std::string& series,
                                                  const std::shared_ptr<CCamModel>& base) const;
    std::shared_ptr<CCamModel> AddModel(uint32_t id, const std::string& vendor, const std::string& series,
                                        int32_t transportKind, const std::string& username);
    std::shared_ptr<CCamModel> AddDerivedModel(uint32_t id, const std::string& vendor, const std::string& series,
                                               const std::shared_ptr<CCamModel>& base);
    std::shared_ptr<CCamModel> GetModel(uint32_t id) const;
    size_t Count() const { return _Models.size(); }
    // Model ids in the order the base was built.
    const std::vector<uint32_t>& Ids() const { return _Order; }

private:
    void _Build();

    std::function<std::string(uint32_t)> _PasswordOf;
    std::map<uint32_t, std::shared_ptr<CCamModel>> _Models;
    std::vector<uint32_t> _Order;
};

} // namespace ZelIP
