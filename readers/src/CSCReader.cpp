#include "readers/CSCReader.h"

#include <algorithm>

#include "driver/CDriverCom.h"
#include "platform/devinst.h"
#include "platform/pcsc.h"
#include "platform/registry.h"
#include "reader_text.h"

namespace pcsc = zelvsc::pcsc;

namespace {

constexpr char16_t kManufacturer[] = u"Zelnora";
constexpr char16_t kDescription[] = u"Zelnora Virtual Card Reader V1";
constexpr char16_t kEnumKey[] = u"SYSTEM\\CurrentControlSet\\Enum\\";
constexpr DWORD kEjectCode = 0x00312EE4;  // SCARD_CTL_CODE(3001) as the driver knows it
constexpr DWORD kInstanceIdChars = 260;
constexpr DWORD kServiceBytes = 520;

// Frees a device's compatible-driver list when it goes.
class DriverList {
public:
    DriverList(HDEVINFO set, SP_DEVINFO_DATA* device) : m_hSet(set), m_pDevice(device) {}
    ~DriverList() { SetupDiDestroyDriverInfoList(m_hSet, m_pDevice, SPDIT_COMPATDRIVER); }
    DriverList(const DriverList&) = delete;
    DriverList& operator=(const DriverList&) = delete;

private:
    HDEVINFO m_hSet;
    SP_DEVINFO_DATA* m_pDevice;
};

// The "Service" value of the device's key; empty when anything fails.
std::u16string ReadService(const std::u16string& instanceId) {
    const std::u16string path = kEnumKey + instanceId;
    zelvsc::RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return {};
    BYTE buffer[kServiceBytes] = {};
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    std::u16string service;
    if (RegQueryValueExW(key.Get(), u"Service", nullptr, &type, buffer, &size) == ERROR_SUCCESS)
        service = zelvsc::readers::TextFromBytes(buffer, std::min<DWORD>(size, sizeof(buffer)));
    return service;
}

// Connects to the reader, sends the eject request and closes the connection
// again, leaving the card as it is, so that no handle stays open. The
// result of the first PC/SC call that failed, else SCARD_S_SUCCESS.
std::int32_t EjectThrough(pcsc::SCARDCONTEXT context, const std::u16string& reader) {
    pcsc::SCARDHANDLE card = 0;
    std::uint32_t protocol = 0;
    std::int32_t rv = pcsc::SCardConnectW(context, reader.c_str(), pcsc::SCARD_SHARE_SHARED,
                                          pcsc::SCARD_PROTOCOL_T0 | pcsc::SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv != pcsc::SCARD_S_SUCCESS) return rv;
    std::uint32_t word = 0;
    std::uint32_t returned = sizeof(word);
    rv = pcsc::SCardControl(card, kEjectCode, nullptr, 0, &word, sizeof(word), &returned);
    pcsc::SCardDisconnect(card, pcsc::SCARD_LEAVE_CARD);
    return rv;
}

}  // namespace

bool CSCReader::RenewContext() {
    pcsc::SCARDCONTEXT context = 0;
    if (pcsc::SCardEstablishContext(pcsc::SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != pcsc::SCARD_S_SUCCESS)
        return false;
    // Releasing a context of a pcscd that went away fails, but frees what the
    // client library keeps for it.
    if (m_hContext != 0) pcsc::SCardReleaseContext(m_hContext);
    m_hContext = context;
    return true;
}

CSCReader::CSCReader() : m_hContext(0) {
    pcsc::SCARDCONTEXT context = 0;
    if (pcsc::SCardEstablishContext(pcsc::SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) == pcsc::SCARD_S_SUCCESS) {
        m_hContext = context;
        Refresh();
    }
}

CSCReader::~CSCReader() {
    m_lstReaders.clear();
    if (m_hContext != 0) pcsc::SCardReleaseContext(m_hContext);
    m_hContext = 0;
}

void CSCReader::Refresh() {
    using zelvsc::readers::CopyText;
    using zelvsc::readers::TextFromChars;
    m_lstReaders.clear();
    if (m_hContext == 0) RenewContext();

    zelvsc::DevInfoSet set(
        SetupDiGetClassDevsW(&GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr, DIGCF_PRESENT | DIGCF_PROFILE));
    if (!set.Valid()) return;

    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(SP_DEVINFO_DATA);
    for (DWORD position = 0; SetupDiEnumDeviceInfo(set.Get(), position, &device); ++position) {
        if (!SetupDiBuildDriverInfoList(set.Get(), &device, SPDIT_COMPATDRIVER)) continue;
        DriverList driverList(set.Get(), &device);

        SP_DRVINFO_DATA_V2_W driver{};
        driver.cbSize = SP_DRVINFO_DATA_V1_W_SIZE;
        if (!SetupDiEnumDriverInfoW(set.Get(), &device, SPDIT_COMPATDRIVER, 0, &driver)) continue;

        const std::u16string manufacturer = TextFromChars(driver.MfgName, LINE_LEN);
        const std::u16string description = TextFromChars(driver.Description, LINE_LEN);
        if (manufacturer != kManufacturer || description != kDescription) continue;
        std::u16string product = description;
        if (product.find(u"Zelnora") != std::u16string::npos)
            product.erase(0, std::min<std::size_t>(8, product.size()));

        WCHAR instanceId[kInstanceIdChars] = {};
        if (!SetupDiGetDeviceInstanceIdW(set.Get(), &device, instanceId, kInstanceIdChars, nullptr)) continue;
        const std::u16string regPath = TextFromChars(instanceId, kInstanceIdChars);
        const std::u16string service = ReadService(regPath);

        const DWORD number = static_cast<DWORD>(m_lstReaders.size());
        std::u16string name;
        {
            CDriverCom driverCom;
            name = driverCom.QueryReaderName(number);
        }
        if (name.empty()) continue;

        auto record = std::make_unique<ReaderInfo>();
        record->name = CopyText(name);
        record->vendor = CopyText(manufacturer);
        record->product = CopyText(product);
        record->regPath = CopyText(regPath);
        record->service = CopyText(service);
        record->index = number;
        m_lstReaders.push_back(std::move(record));
    }
}

UINT CSCReader::GetCount() const { return static_cast<UINT>(m_lstReaders.size()); }

ReaderInfo* CSCReader::GetReader(UINT nIndex) const {
    return nIndex < m_lstReaders.size() ? m_lstReaders[nIndex].get() : nullptr;
}

LONG CSCReader::EjectCard(UINT nIndex) {
    if (m_lstReaders.empty() || nIndex >= m_lstReaders.size()) return EjectNoReader;
    const ReaderInfo* record = m_lstReaders[nIndex].get();
    if (!record || m_hContext == 0) return EjectFailed;

    std::int32_t rv = EjectThrough(m_hContext, record->name);
    if (pcsc::IsContextLost(rv) && RenewContext()) rv = EjectThrough(m_hContext, record->name);
    return rv == pcsc::SCARD_S_SUCCESS ? EjectOk : EjectFailed;
}
