#pragma once
// The simulator's own spherical astronomy: time scales, sidereal time, precession and the
// horizon frame. It shares no code with the client on purpose, so that a fault on one side
// cannot hide behind the same fault on the other. Angles are degrees unless a name says hours.
namespace simastro {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegPerRad = 180.0 / kPi;
constexpr double kJ2000 = 2451545.0;

// Julian date (UT) of a Unix time in seconds.
double julianDate(double unixSeconds);
// Julian epoch (years, e.g. 2024.5) of a Julian date, and back.
double julianEpoch(double jd);
double epochToJulianDate(double epoch);
// Greenwich mean sidereal time in degrees [0, 360) (IAU 1982 expression).
double gmstDegrees(double jd);
// Local mean sidereal time in degrees [0, 360); longitude east positive.
double lstDegrees(double jd, double longitudeEast);

// Carries (ra, dec) from Julian epoch `from` to `to` with the IAU 1976 precession angles.
void precess(double raDeg, double decDeg, double from, double to, double* raOut, double* decOut);

// Hour angle and declination to azimuth (north 0, east 90, [0, 360)) and elevation.
void equatorialToHorizontal(double haDeg, double decDeg, double latDeg, double* azDeg,
                            double* elDeg);
// The inverse: azimuth and elevation to hour angle (-180, 180] and declination.
void horizontalToEquatorial(double azDeg, double elDeg, double latDeg, double* haDeg,
                            double* decDeg);
// The angle at the object between the directions to the pole and to the zenith, (-180, 180]:
// negative east of the meridian, positive west; 0 or 180 on the meridian.
double parallacticAngle(double haDeg, double decDeg, double latDeg);
// Relative air mass through the atmosphere at an elevation (Pickering 2002); below the
// horizon the horizon's value.
double airmass(double elDeg);

// Angles folded into [0, 360) and (-180, 180].
double wrap360(double deg);
double wrap180(double deg);

} // namespace simastro
