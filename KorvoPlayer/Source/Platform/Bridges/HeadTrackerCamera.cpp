#include "Platform/Bridges/HeadTrackerCamera.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>
#include <atomic>
#include <cerrno>
#include <thread>
#include <unistd.h>

namespace korvo::platform
{
namespace
{
juce::Image toImage (const cv::Mat& bgr)
{
    juce::Image img (juce::Image::ARGB, bgr.cols, bgr.rows, false);
    juce::Image::BitmapData d (img, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < bgr.rows; ++y)
    {
        const auto* row = bgr.ptr<cv::Vec3b> (y);
        for (int x = 0; x < bgr.cols; ++x)
            d.setPixelColour (x, y, juce::Colour (row[x][2], row[x][1], row[x][0]));
    }
    return img;
}

cv::Mat toGrey (const juce::Image& img)
{
    cv::Mat grey (img.getHeight(), img.getWidth(), CV_8UC1);
    const juce::Image::BitmapData d (img, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < img.getHeight(); ++y)
    {
        auto* row = grey.ptr<unsigned char> (y);
        for (int x = 0; x < img.getWidth(); ++x)
        {
            const auto c = d.getPixelColour (x, y);
            row[x] = (unsigned char) juce::jlimit (0, 255, (int) (0.299f * c.getRed() + 0.587f * c.getGreen() + 0.114f * c.getBlue()));
        }
    }
    return grey;
}
} // namespace

//==============================================================================
struct V4L2Camera::Impl
{
    juce::String path;
    cv::VideoCapture capture;
    std::thread thread;
    std::atomic<bool> running { false };
};

V4L2Camera::V4L2Camera (juce::String devicePath) : impl (std::make_unique<Impl>())
{
    impl->path = std::move (devicePath);
}

V4L2Camera::~V4L2Camera()
{
    close();
}

int V4L2Camera::open (std::function<void (const juce::Image&)> onFrame)
{
    close();
    const auto path = impl->path.toStdString();
    if (::access (path.c_str(), F_OK) != 0)
        return 4;
    if (::access (path.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return 3;
    if (! impl->capture.open (path, cv::CAP_V4L2) || ! impl->capture.isOpened())
        return 5;
    impl->capture.set (cv::CAP_PROP_FRAME_WIDTH, 640);
    impl->capture.set (cv::CAP_PROP_FRAME_HEIGHT, 480);
    impl->running = true;
    impl->thread = std::thread ([this, onFrame = std::move (onFrame)]
    {
        cv::Mat frame;
        while (impl->running.load())
        {
            if (! impl->capture.read (frame) || frame.empty() || frame.type() != CV_8UC3)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                continue;
            }
            if (onFrame != nullptr)
                onFrame (toImage (frame));
        }
    });
    return 2;
}

void V4L2Camera::close()
{
    impl->running = false;
    if (impl->thread.joinable())
        impl->thread.join();
    if (impl->capture.isOpened())
        impl->capture.release();
}

//==============================================================================
struct CascadeFaceDetector::Impl
{
    cv::CascadeClassifier face, eye;
    bool ready = false;
};

CascadeFaceDetector::CascadeFaceDetector (juce::File folder) : impl (std::make_unique<Impl>())
{
    const auto faceFile = folder.getChildFile ("haarcascade_frontalface_default.xml");
    const auto eyeFile = folder.getChildFile ("haarcascade_eye.xml");
    // The cascades are a few hundred kilobytes; refuse anything implausibly large.
    auto usable = [] (const juce::File& f) { return f.existsAsFile() && f.getSize() < 16 * 1024 * 1024; };
    impl->ready = usable (faceFile) && usable (eyeFile) && impl->face.load (faceFile.getFullPathName().toStdString())
               && impl->eye.load (eyeFile.getFullPathName().toStdString());
}

CascadeFaceDetector::~CascadeFaceDetector() = default;

bool CascadeFaceDetector::isReady() const noexcept { return impl->ready; }

std::optional<FaceObservation> CascadeFaceDetector::detect (const juce::Image& frame)
{
    if (! impl->ready || ! frame.isValid())
        return std::nullopt;
    auto grey = toGrey (frame);
    cv::equalizeHist (grey, grey);
    std::vector<cv::Rect> faces;
    impl->face.detectMultiScale (grey, faces, 1.1, 4, 0, cv::Size (grey.cols / 10, grey.rows / 10));
    if (faces.empty())
        return std::nullopt;
    const auto face = *std::max_element (faces.begin(), faces.end(), [] (auto& a, auto& b) { return a.area() < b.area(); });

    const float w = (float) grey.cols, h = (float) grey.rows;
    FaceObservation o;
    o.boundingBox = { face.x / w, 1.0f - (face.y + face.height) / h, face.width / w, face.height / h };

    const cv::Rect upper (face.x, face.y, face.width, face.height * 6 / 10);
    std::vector<cv::Rect> eyes;
    impl->eye.detectMultiScale (grey (upper), eyes, 1.1, 3, 0, cv::Size (face.width / 10, face.width / 10));
    if (eyes.size() < 2)
        return o;
    std::sort (eyes.begin(), eyes.end(), [] (auto& a, auto& b) { return a.area() > b.area(); });
    auto centre = [&] (const cv::Rect& e) { return cv::Point2f (upper.x + e.x + e.width * 0.5f, upper.y + e.y + e.height * 0.5f); };
    auto a = centre (eyes[0]), b = centre (eyes[1]);
    if (std::abs (a.x - b.x) < face.width * 0.15f)
        return o;   // two hits on one eye
    // The subject's left eye is on the image's right.
    const auto subjectLeft = a.x > b.x ? a : b, subjectRight = a.x > b.x ? b : a;

    // Pixel coordinates with y up, so angles are true.
    const float dx = subjectLeft.x - subjectRight.x, dy = -(subjectLeft.y - subjectRight.y);
    o.roll = std::atan2 (dy, dx);
    const float eyeMidX = (subjectLeft.x + subjectRight.x) * 0.5f;
    const float offset = (eyeMidX - (face.x + face.width * 0.5f)) / (face.width * 0.5f);
    o.yaw = std::asin (juce::jlimit (-1.0f, 1.0f, 1.5f * offset));

    auto norm = [&] (cv::Point2f p) { return juce::Point<float> (p.x / w, 1.0f - p.y / h); };
    o.hasLandmarks = true;
    o.leftEye = { norm (subjectLeft) };
    o.rightEye = { norm (subjectRight) };
    o.nose = { norm ({ face.x + face.width * 0.5f, face.y + face.height * 0.5f }) };
    return o;
}
} // namespace korvo::platform
