/*
 * Reads the PCI device nodes of the running Windows machine, present or not, through the
 * configuration manager. deviceIds lists the instance IDs, and liveDevices locates each one and
 * gathers its registry properties, allocated resources, link properties and parent. A read that
 * fails leaves its field empty rather than ending the inventory, so a device in the result may be
 * only partly filled. Variable-length data is fetched by two calls, one for the size and one for
 * the bytes.
 */
#include "formats/cfgmgr/LiveCfgmgr.h"

#include <windows.h>
// windows.h first: the configuration manager's header needs its types.
#include <cfgmgr32.h>
// initguid.h first: with it, devpkey.h and pciprop.h define the keys they declare.
#include <initguid.h>
// (kept apart so that the order stays)
#include <devpkey.h>
#include <pciprop.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "formats/cfgmgr/CfgmgrLinkProperties.h"

namespace cfgmgr {

namespace {

constexpr const char* kEnumerator = "PCI";
constexpr int kListAttempts = 4;  // the list may grow between asking its size and reading it

// A property's bytes; empty when it cannot be read.
std::vector<char> property(DEVINST node, ULONG which, ULONG& type) {
    ULONG length = 0;
    type = 0;
    // Asks for the size with a null buffer, which is answered by CR_BUFFER_SMALL when there is
    // data. If the value grows before the second call, that call fails and the property counts as
    // unreadable.
    CONFIGRET r = CM_Get_DevNode_Registry_PropertyA(node, which, &type, nullptr, &length, 0);
    if ((r != CR_BUFFER_SMALL && r != CR_SUCCESS) || length == 0) return {};
    std::vector<char> bytes(length);
    r = CM_Get_DevNode_Registry_PropertyA(node, which, &type, bytes.data(), &length, 0);
    if (r != CR_SUCCESS) return {};
    bytes.resize(std::min<std::size_t>(length, bytes.size()));
    return bytes;
}

std::vector<std::string> multiString(DEVINST node, ULONG which) {
    ULONG type = 0;
    std::vector<char> bytes = property(node, which, type);
    std::vector<std::string> out;
    if (type != REG_MULTI_SZ && type != REG_SZ) return out;
    std::size_t at = 0;
    // The bytes "A\0B\0\0" give A and B. Both loops also stop at the buffer's end, so a list
    // without its terminators is read no further than its bytes.
    while (at < bytes.size()) {
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] != '\0') ++end;
        if (end == at) break;  // the empty string that ends the list
        out.emplace_back(bytes.data() + at, end - at);
        at = end + 1;
    }
    return out;
}

std::optional<std::uint32_t> dword(DEVINST node, ULONG which) {
    ULONG type = 0;
    std::vector<char> bytes = property(node, which, type);
    // The size test keeps the memcpy below within the bytes; the empty result of a failed read
    // ends here as well.
    if (type != REG_DWORD || bytes.size() != sizeof(DWORD)) return std::nullopt;
    DWORD v;
    std::memcpy(&v, bytes.data(), sizeof v);
    return static_cast<std::uint32_t>(v);
}

// Copies the fixed part at the front of a resource descriptor. Longer data is accepted, since
// ranges may follow that part; shorter data is refused, so that no field is read from beyond the
// bytes.
template <typename Des>
bool header(const std::vector<char>& data, Des& des) {
    if (data.size() < sizeof des) return false;
    std::memcpy(&des, data.data(), sizeof des);
    return true;
}

// Only the allocated values are taken. Both memory kinds go to the same list, and kinds with no
// case here, such as bus numbers, are ignored.
void addResource(RESOURCEID kind, const std::vector<char>& data, CfgmgrDevice& device) {
    switch (kind) {
        case ResType_IRQ: {
            IRQ_DES des;
            if (header(data, des)) device.irqs.push_back(des.IRQD_Alloc_Num);
            break;
        }
        case ResType_IO: {
            IO_DES des;
            if (header(data, des)) device.ports.push_back({des.IOD_Alloc_Base, des.IOD_Alloc_End});
            break;
        }
        case ResType_Mem: {
            MEM_DES des;
            if (header(data, des)) device.memory.push_back({des.MD_Alloc_Base, des.MD_Alloc_End});
            break;
        }
        case ResType_MemLarge: {
            MEM_LARGE_DES des;
            if (header(data, des)) device.memory.push_back({des.MLD_Alloc_Base, des.MLD_Alloc_End});
            break;
        }
        default:
            break;
    }
}

// The resources of the node's allocated configuration, if it has one.
void allocatedResources(DEVINST node, CfgmgrDevice& device) {
    LOG_CONF config = 0;
    if (CM_Get_First_Log_Conf(&config, node, ALLOC_LOG_CONF) != CR_SUCCESS) return;
    RES_DES current = 0;
    RESOURCEID kind = 0;
    // Given the configuration's handle, this call yields its first descriptor; the calls in the
    // loop are given a descriptor and yield the one after it.
    CONFIGRET r = CM_Get_Next_Res_Des(&current, config, ResType_All, &kind, 0);
    while (r == CR_SUCCESS) {
        ULONG size = 0;
        if (CM_Get_Res_Des_Data_Size(&size, current, 0) == CR_SUCCESS && size > 0) {
            std::vector<char> data(size);
            if (CM_Get_Res_Des_Data(current, data.data(), size, 0) == CR_SUCCESS)
                addResource(kind, data, device);
        }
        RES_DES next = 0;
        // The next descriptor has to be asked for before the current handle is freed, since the
        // call starts from it. It also overwrites kind, so the current data must be handled first.
        // When the call fails, the loop ends with no descriptor handle left open.
        r = CM_Get_Next_Res_Des(&next, current, ResType_All, &kind, 0);
        CM_Free_Res_Des_Handle(current);
        current = next;
    }
    CM_Free_Log_Conf_Handle(config);
}

const DEVPROPKEY* propertyKey(NodeProperty which) {
    switch (which) {
        case NodeProperty::DeviceType:
            return &DEVPKEY_PciDevice_DeviceType;
        case NodeProperty::CurrentLinkSpeed:
            return &DEVPKEY_PciDevice_CurrentLinkSpeed;
        case NodeProperty::CurrentLinkWidth:
            return &DEVPKEY_PciDevice_CurrentLinkWidth;
        case NodeProperty::MaxLinkSpeed:
            return &DEVPKEY_PciDevice_MaxLinkSpeed;
        case NodeProperty::MaxLinkWidth:
            return &DEVPKEY_PciDevice_MaxLinkWidth;
        case NodeProperty::Parent:
            return &DEVPKEY_Device_Parent;
    }
    return nullptr;
}

// A unified property of the node: its type and bytes, asked for its size first.
bool unifiedProperty(DEVINST node, NodeProperty which, std::uint32_t& type,
                     std::vector<std::uint8_t>& bytes) {
    const DEVPROPKEY* key = propertyKey(which);
    if (!key) return false;
    DEVPROPTYPE t = 0;
    ULONG length = 0;
    CONFIGRET r = CM_Get_DevNode_PropertyW(node, key, &t, nullptr, &length, 0);
    if ((r != CR_BUFFER_SMALL && r != CR_SUCCESS) || length == 0) return false;
    // From here on a failure leaves bytes changed, so a caller may use them only when the result
    // is true. type is written on success alone.
    bytes.assign(length, 0);
    r = CM_Get_DevNode_PropertyW(node, key, &t, bytes.data(), &length, 0);
    if (r != CR_SUCCESS) return false;
    bytes.resize(std::min<std::size_t>(length, bytes.size()));
    type = static_cast<std::uint32_t>(t);
    return true;
}

// The instance ID of the node above `node` (CM_Get_Parent); empty at the tree's root.
std::string parentId(DEVINST node) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return {};
    ULONG length = 0;
    if (CM_Get_Device_ID_Size(&length, parent, 0) != CR_SUCCESS || length == 0) return {};
    // The size given leaves out the terminating null, hence the extra character.
    std::vector<char> id(length + 1, '\0');
    if (CM_Get_Device_IDA(parent, id.data(), length + 1, 0) != CR_SUCCESS) return {};
    return std::string(id.data(), strnlen(id.data(), id.size()));
}

std::vector<std::string> deviceIds() {
    // Only CR_BUFFER_SMALL leads to another round, with the size asked for anew. Any other error,
    // or kListAttempts rounds without success, gives an empty list, which a caller cannot tell
    // from a machine without PCI nodes.
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        ULONG length = 0;
        if (CM_Get_Device_ID_List_SizeA(&length, kEnumerator, CM_GETIDLIST_FILTER_ENUMERATOR) !=
                CR_SUCCESS ||
            length == 0)
            return {};
        std::vector<char> list(length + 1, '\0');
        CONFIGRET r = CM_Get_Device_ID_ListA(kEnumerator, list.data(), length,
                                             CM_GETIDLIST_FILTER_ENUMERATOR);
        if (r == CR_BUFFER_SMALL) continue;
        if (r != CR_SUCCESS) return {};
        std::vector<std::string> ids;
        const char* p = list.data();
        const char* end = list.data() + length;
        // The IDs stand one after another, each ended by a null, and an empty one ends the list.
        // The step of n + 1 passes over the null.
        while (p < end && *p) {
            std::size_t n = strnlen(p, static_cast<std::size_t>(end - p));
            ids.emplace_back(p, n);
            p += n + 1;
        }
        return ids;
    }
    return {};
}

}  // namespace

std::vector<CfgmgrDevice> liveDevices() {
    std::vector<CfgmgrDevice> devices;
    for (std::string& id : deviceIds()) {
        CfgmgrDevice device;
        device.instanceId = id;
        DEVINST node = 0;
        // A normal locate finds present nodes only.
        if (CM_Locate_DevNodeA(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
            // An absent node stays in the result with its instance ID alone; its properties are
            // not asked for, as there is no node handle to ask with.
            device.present = false;
            devices.push_back(std::move(device));
            continue;
        }
        device.hardwareIds = multiString(node, CM_DRP_HARDWAREID);
        device.compatibleIds = multiString(node, CM_DRP_COMPATIBLEIDS);
        device.busNumber = dword(node, CM_DRP_BUSNUMBER);
        device.address = dword(node, CM_DRP_ADDRESS);
        allocatedResources(node, device);
        addLinkProperties(
            [node](NodeProperty which, std::uint32_t& type, std::vector<std::uint8_t>& bytes) {
                return unifiedProperty(node, which, type, bytes);
            },
            device);
        // Where the unified property is not offered, the node's place in the device tree.
        if (device.parent.empty()) device.parent = parentId(node);
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace cfgmgr
