/*
 * Keeps one camera's status behind a single mutex in two forms: a current code and a short queue
 * of codes waiting to be read. SetStatus feeds both, while SetCurrent and PictureDelivered change
 * the current code alone. GetStatus drains the queue first and falls back on the current code when
 * nothing waits. The picture clock shares the same lock, so different threads can set it and read
 * it.
 */
#include "ipcamlink/AsioStatus.h"

CAsioStatus::CAsioStatus()
    : _Texts{
          {0, "Получен не установленный статус."},
          {1, "Все операции идут нормально."},
          {10, "Устанавливается связь..."},
          {20, "Соединение установлено."},
          {21, "Получение видео-данных началось."},
          {30, "Не удаётся установить соединение."},
          {31, "Доступ запрещен, возможно неверные данные авторизации."},
          {32, "Соединение разорвано."},
          {34, "Ошибка в запросе, возможно неверные указанные параметры."},
          {35, "Ошибка при разборе ответа сервера"},
          {36, "Ошибка при декодировании полученных данных."},
          {37, "Не поддерживаются указанные параметры."},
          {38, "Непредвиденная ошибка, возможно следует обратиться к разработчикам."},
      } {}

void CAsioStatus::SetStatus(int32_t code) {
    std::lock_guard<std::mutex> lk(_Lock);
    _Current = code;
    _Pending.push_back(code);
    // The oldest code gives way: after 10, 20, 21, 32 and 1 the queue holds 20, 21, 32 and 1.
    if (_Pending.size() > 4)
        _Pending.pop_front();
}

int32_t CAsioStatus::GetStatus() {
    std::lock_guard<std::mutex> lk(_Lock);
    // Reading takes the code out, so two readers would split the codes between them. With nothing
    // waiting, a current code other than 1 reads as 0, for example 20.
    if (!_Pending.empty()) {
        const int32_t c = _Pending.front();
        _Pending.pop_front();
        return c;
    }
    return _Current == 1 ? 1 : 0;
}

void CAsioStatus::SetCurrent(int32_t code) {
    std::lock_guard<std::mutex> lk(_Lock);
    _Current = code;
}

int32_t CAsioStatus::Current() {
    std::lock_guard<std::mutex> lk(_Lock);
    return _Current;
}

void CAsioStatus::StartPictureClock() {
    std::lock_guard<std::mutex> lk(_Lock);
    // The start counts like a picture, so the first real one gets the whole time-out.
    _LastPicture = std::chrono::steady_clock::now();
    _PictureSinceStart = false;
}

void CAsioStatus::PictureDelivered() {
    std::lock_guard<std::mutex> lk(_Lock);
    _LastPicture = std::chrono::steady_clock::now();
    _PictureSinceStart = true;
    _Current = ST_NORMAL;
}

std::chrono::steady_clock::duration CAsioStatus::SinceLastPicture() {
    std::lock_guard<std::mutex> lk(_Lock);
    return std::chrono::steady_clock::now() - _LastPicture;
}

bool CAsioStatus::PictureSinceStart() {
    std::lock_guard<std::mutex> lk(_Lock);
    return _PictureSinceStart;
}
